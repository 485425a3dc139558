/*
 * Runs the logger against a writer that keeps its lines in memory, and compares them byte for
 * byte, escape sequences included. The choice of colours is tested apart from the logger, as a
 * plain function of its three inputs. Only the test of Fatal writes to a real stream, because it
 * ends its process.
 */
#include "logging/logging.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace veskalpkg::logging {
namespace {

// The writer holds `this`, so a Captured must stay where it was built. `colors` and `writes` are
// declared before `logger` because members are built in that order and the logger's initializer
// reads `colors`.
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
    // Each element is one call of the writer, so a line written in pieces would fail here too.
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
    // An empty message still gives a line, holding just the line feed.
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
    // The copy takes over the writer as well, which still points at `source`, so its line arrives
    // in source.writes.
    const Logger copy = source.logger;
    copy.Error("e");
    EXPECT_EQ(source.writes, std::vector<std::string>{"e\n"});
}

// Colour for a terminal only, unless NO_COLOR (any value but empty) turns it
// off everywhere or FORCE_COLOR (likewise) on where no terminal is.
TEST(Logger, ColourForATerminalUnlessNoColorOrForceColorSay) {
    const std::optional<std::string> unset;
    const struct {
        bool terminal;
        std::optional<std::string> noColor;
        std::optional<std::string> forceColor;
        Colors want;
    } cases[] = {
        {true, unset, unset, Colors::yes},  {false, unset, unset, Colors::no},
        {true, "", "", Colors::yes},        {false, "", "", Colors::no},
        {true, "1", unset, Colors::no},     {true, "0", unset, Colors::no},  // any value
        {true, "false", unset, Colors::no}, {true, " ", unset, Colors::no},
        {false, unset, "1", Colors::yes},   {false, unset, "0", Colors::yes},
        {false, "1", "1", Colors::no},      {true, "1", "1", Colors::no},
    };
    // The rows with two empty strings must give the same as the unset ones, and those with both
    // set show NO_COLOR winning.
    for (const auto& c : cases) {
        EXPECT_EQ(colorsFor(c.terminal, c.noColor, c.forceColor), c.want)
            << c.terminal << " NO_COLOR=" << c.noColor.value_or("(unset)")
            << " FORCE_COLOR=" << c.forceColor.value_or("(unset)");
    }
}

TEST(LoggerDeathTest, FatalWritesARedLineAndExitsWithOne) {
    // The block runs in a child process, whose standard error is matched against the pattern;
    // lines kept in memory would be lost with it. The bracket is escaped because the pattern is a
    // regular expression. The status is 1 as no interrupt took place.
    EXPECT_EXIT(
        {
            Logger l(
                [](std::string_view line) { platform::writeStream(platform::Stream::err, line); });
            l.Fatal("boom");
        },
        ::testing::ExitedWithCode(1), "\033\\[31mboom\033\\[0m");
}

}  // namespace
}  // namespace veskalpkg::logging
