#include "logging/logging.h"

#include <gtest/gtest.h>

#include <vector>

namespace veskalpkg::logging {
namespace {

struct Captured {
    std::vector<std::string> writes;
    Logger logger{[this](std::string_view line) { writes.emplace_back(line); }};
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
