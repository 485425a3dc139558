#include "logging/logging.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace veskalpkg::logging {
namespace {

struct Captured {
    explicit Captured(Colors choice = Colors::yes) : colors(choice) {}
    Colors colors;
    std::vector<std::string> writes;
    Logger logger{[this](std::string_view line) { writes.emplace_back(line); }, colors};
};

TEST(Logger, EachKindIsOneWriteWithItsColour) {
    Captured c;
    c.logger.Success("Done.");
    c.logger.Warning("w");
    c.logger.Error("e");
    c.logger.Debug("d");
    c.logger.Printf("plain");
    const std::vector<std::string> want = {
        "\033[32mDone.\033[0m\n",
        "\033[33mw\033[0m\n",
        "\033[31me\033[0m\n",
        "\033[34md\033[0m\n",
        "plain\n",
    };
    EXPECT_EQ(c.writes, want);
}

TEST(Logger, LineFeedOnlyWhereMissing) {
    Captured c;
    c.logger.Printf("ends in a line feed\n");
    c.logger.Printf("");
    c.logger.Success("two\nlines\n");  // the reset follows, so a line feed is still added
    c.logger.Printf("a\nb");
    const std::vector<std::string> want = {
        "ends in a line feed\n",
        "\n",
        "\033[32mtwo\nlines\n\033[0m\n",
        "a\nb\n",
    };
    EXPECT_EQ(c.writes, want);
}

TEST(Logger, WithoutColoursEveryKindIsAPlainLine) {
    Captured c(Colors::no);
    c.logger.Success("Done.");
    c.logger.Warning("w");
    c.logger.Error("e");
    c.logger.Debug("d");
    c.logger.Printf("plain");
    c.logger.Success("two\nlines\n");  // no reset follows, so no second line feed
    const std::vector<std::string> want = {"Done.\n", "w\n",     "e\n",
                                           "d\n",     "plain\n", "two\nlines\n"};
    EXPECT_EQ(c.writes, want);

    // A copy keeps the choice (the driver's logger is assigned from New).
    Captured source(Colors::no);
    const Logger copy = source.logger;
    copy.Error("e");
    EXPECT_EQ(source.writes, std::vector<std::string>{"e\n"});
}

TEST(Logger, NoColorTurnsColoursOffWhenSetAndNotEmpty) {
    const std::pair<std::optional<std::string>, Colors> cases[] = {
        {std::nullopt, Colors::yes}, {"", Colors::yes}, {"1", Colors::no},
        {"0", Colors::no},  // any value counts, even one that reads as "off"
        {"false", Colors::no},       {" ", Colors::no},
    };
    for (const auto& [value, want] : cases) {
        EXPECT_EQ(colorsFor(value), want) << (value ? "\"" + *value + "\"" : "unset");
    }
}

TEST(LoggerDeathTest, FatalWritesARedLineAndExitsWithOne) {
    EXPECT_EXIT(
        {
            Logger l = Logger::New(false);
            l.Fatal("boom");
        },
        ::testing::ExitedWithCode(1), "\033\\[31mboom\033\\[0m");
}

}  // namespace
}  // namespace veskalpkg::logging
