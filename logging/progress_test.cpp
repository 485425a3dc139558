#include "logging/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskalpkg::logging {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMiB = 1 << 20;

TEST(ProgressText, ShareBytesSpeedAndTimeLeft) {
    struct Case {
        const char* label;
        std::uint64_t done, total;
        std::chrono::steady_clock::duration elapsed;
        std::string expected;
    };
    const Case cases[] = {
        {"Copying a", 0, 1024 * kMiB, seconds(0), "Copying a: 0% of 1024 MiB"},
        // Too early to tell a speed.
        {"Copying a", 10 * kMiB, 1024 * kMiB, milliseconds(100), "Copying a: 0% of 1024 MiB"},
        {"Wrapping Tool-1.0.nupkg", 430 * kMiB, 1024 * kMiB, seconds(2),
         "Wrapping Tool-1.0.nupkg: 41% of 1024 MiB, 215.0 MiB/s, 0:03 left"},
        {"w", 3 * kMiB, 9003 * kMiB, seconds(1), "w: 0% of 9003 MiB, 3.0 MiB/s, 50:00 left"},
        {"w", kMiB, 7201 * kMiB, seconds(1), "w: 0% of 7201 MiB, 1.0 MiB/s, 2:00:00 left"},
        {"w", 16 * kMiB, 16 * kMiB, seconds(4), "w: 100% of 16 MiB, 4.0 MiB/s, 0:00 left"},
        // More than the total (a source that grew) is shown as all of it.
        {"w", 20 * kMiB, 16 * kMiB, seconds(4), "w: 100% of 16 MiB, 4.0 MiB/s, 0:00 left"},
        {"w", 0, 0, seconds(1), "w: 100% of 0 MiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressText(c.label, c.done, c.total, c.elapsed), c.expected) << c.expected;
    }
}

// The line fits one row of a terminal: a long label is cut, never inside a
// UTF-8 sequence.
TEST(ProgressText, ALongLabelIsCutToTheWidth) {
    const std::string text =
        progressText("Copying " + std::string(100, 'x') + ".nupkg", kMiB, 64 * kMiB, seconds(1));
    EXPECT_EQ(text.size(), kProgressWidth);
    EXPECT_EQ(text, "Copying " + std::string(32, 'x') + "...: 1% of 64 MiB, 1.0 MiB/s, 1:03 left");

    std::string label = "Copying ";
    for (int i = 0; i < 60; ++i) label += "\xc5\x81";  // Ł, two bytes
    const std::string cut = progressText(label, kMiB, 64 * kMiB, seconds(1));
    EXPECT_EQ(cut,
              "Copying " + label.substr(8, 2 * 32) + "...: 1% of 64 MiB, 1.0 MiB/s, 1:03 left");
}

// A terminal stand-in: what the line writes and a clock the test moves.
struct Screen {
    std::vector<std::string> writes;
    std::chrono::steady_clock::time_point now{};
    Progress::Writer writer() {
        return [this](std::string_view text) { writes.emplace_back(text); };
    }
    Progress::Clock clock() {
        return [this] { return now; };
    }
};

TEST(Progress, DrawnAtOnceThenAFewTimesASecondThenCleared) {
    Screen s;
    {
        Progress p("Copying a", s.writer(), s.clock());
        p.update(kMiB, 100 * kMiB);  // drawn at once
        s.now += milliseconds(100);
        p.update(2 * kMiB, 100 * kMiB);  // too soon
        s.now += milliseconds(150);
        p.update(50 * kMiB, 100 * kMiB);
        s.now += milliseconds(249);
        p.update(60 * kMiB, 100 * kMiB);  // too soon
        s.now += seconds(1);
        p.update(99 * kMiB, 100 * kMiB);
    }
    const std::string first = "Copying a: 1% of 100 MiB";
    const std::string second = "Copying a: 50% of 100 MiB, 200.0 MiB/s, 0:00 left";
    const std::string third = "Copying a: 99% of 100 MiB, 66.0 MiB/s, 0:00 left";
    const std::vector<std::string> expected = {
        "\r" + first,
        "\r" + second,
        "\r" + third + " ",  // covers the end of the longer line before
        "\r" + std::string(third.size(), ' ') + "\r",
    };
    EXPECT_EQ(s.writes, expected);
}

// Small work ends before anyone could read about it: nothing is written, not
// even a clearing.
TEST(Progress, NothingForSmallWork) {
    Screen s;
    {
        Progress p("Copying a", s.writer(), s.clock());
        p.update(kMiB, kProgressMinimumBytes - 1);
        s.now += seconds(10);
        p.update(kProgressMinimumBytes - 1, kProgressMinimumBytes - 1);
    }
    EXPECT_TRUE(s.writes.empty());
}

TEST(Progress, ClearedLineIsDrawnAgainByTheNextUpdate) {
    Screen s;
    Progress p("a", s.writer(), s.clock());
    p.update(0, 10 * kMiB);
    p.clear();
    p.clear();  // nothing shown: nothing to clear
    p.update(kMiB, 10 * kMiB);
    const std::vector<std::string> expected = {
        "\ra: 0% of 10 MiB", "\r" + std::string(15, ' ') + "\r", "\ra: 10% of 10 MiB"};
    EXPECT_EQ(s.writes, expected);
}

}  // namespace
}  // namespace veskalpkg::logging
