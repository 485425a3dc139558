#include "logging/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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
        double bytesPerSecond;
        std::string expected;
    };
    const double mibs = kMiB;  // one MiB a second
    const Case cases[] = {
        // The speed not known yet.
        {"Copying a", 0, 1024 * kMiB, 0, "Copying a: 0% of 1024 MiB"},
        {"Wrapping Tool-1.0.nupkg", 430 * kMiB, 1024 * kMiB, 215 * mibs,
         "Wrapping Tool-1.0.nupkg: 41% of 1024 MiB, 215.0 MiB/s, 0:03 left"},
        {"w", 3 * kMiB, 9003 * kMiB, 3 * mibs, "w: 0% of 9003 MiB, 3.0 MiB/s, 50:00 left"},
        {"w", kMiB, 7201 * kMiB, mibs, "w: 0% of 7201 MiB, 1.0 MiB/s, 2:00:00 left"},
        {"w", 16 * kMiB, 16 * kMiB, 4 * mibs, "w: 100% of 16 MiB, 4.0 MiB/s, 0:00 left"},
        // More than the total (a source that grew) is shown as all of it.
        {"w", 20 * kMiB, 16 * kMiB, 5 * mibs, "w: 100% of 16 MiB, 5.0 MiB/s, 0:00 left"},
        {"w", 0, 0, 0, "w: 100% of 0 MiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressText(c.label, c.done, c.total, c.bytesPerSecond), c.expected)
            << c.expected;
    }
}

// The line fits one row of a terminal: a long label is cut, never inside a
// UTF-8 sequence.
TEST(ProgressText, ALongLabelIsCutToTheWidth) {
    const std::string text =
        progressText("Copying " + std::string(100, 'x') + ".nupkg", kMiB, 64 * kMiB, kMiB);
    EXPECT_EQ(text.size(), kProgressWidth);
    EXPECT_EQ(text, "Copying " + std::string(32, 'x') + "...: 1% of 64 MiB, 1.0 MiB/s, 1:03 left");

    std::string label = "Copying ";
    for (int i = 0; i < 60; ++i) label += "\xc5\x81";  // Ł, two bytes
    const std::string cut = progressText(label, kMiB, 64 * kMiB, kMiB);
    EXPECT_EQ(cut,
              "Copying " + label.substr(8, 2 * 32) + "...: 1% of 64 MiB, 1.0 MiB/s, 1:03 left");
}

// What a terminal shows: wide East Asian characters take two columns, a
// combining mark none.
TEST(TerminalColumns, WideCharactersTakeTwoCombiningMarksNone) {
    const std::pair<std::string, size_t> cases[] = {
        {"Tool-1.0.nupkg", 14},
        {"\xe5\xb7\xa5\xe5\x85\xb7", 4},              // 工具, CJK
        {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 6},  // 한국어, Hangul
        {"\xe3\x83\x84\xe3\x83\xbc\xe3\x83\xab", 6},  // ツール, katakana
        {"\xef\xbc\xa1", 2},                          // Ａ, fullwidth
        {"\xf0\x9f\x98\x80", 2},                      // an emoji
        {"\xf0\xa0\xae\xb7", 2},                      // beyond U+FFFF
        {"e\xcc\x81", 1},                             // e and a combining acute
        {"\xc5\x81\xc3\xa9", 2},                      // Łé
        {"\xff", 1},                                  // no UTF-8
    };
    for (const auto& [text, columns] : cases) EXPECT_EQ(terminalColumns(text), columns) << text;
}

// A label of wide characters is cut to the columns of the row, not to as many
// characters: a line that wraps would be redrawn below itself every time.
TEST(ProgressText, AWideLabelIsCutToTheColumns) {
    std::string label = "Wrapping ";
    for (int i = 0; i < 40; ++i) label += "\xe5\xb7\xa5";  // 工, two columns
    const std::string cut = progressText(label, kMiB, 64 * kMiB, kMiB);
    // Half a character does not fit in the last column left.
    EXPECT_EQ(terminalColumns(cut), kProgressWidth - 1);
    EXPECT_EQ(cut, label.substr(0, 9 + 15 * 3) + "...: 1% of 64 MiB, 1.0 MiB/s, 1:03 left");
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

// The speed shown is that since the last drawing, averaged with the one before.
TEST(Progress, DrawnAtOnceThenAFewTimesASecondThenCleared) {
    Screen s;
    {
        Progress p("Copying a", s.writer(), s.clock());
        p.update(kMiB, 100 * kMiB);  // drawn at once
        s.now += milliseconds(100);
        p.update(2 * kMiB, 100 * kMiB);  // too soon
        s.now += milliseconds(150);
        p.update(26 * kMiB, 100 * kMiB);  // 25 MiB in 250 ms
        s.now += milliseconds(249);
        p.update(30 * kMiB, 100 * kMiB);  // too soon
        s.now += milliseconds(751);
        p.update(36 * kMiB, 100 * kMiB);  // 10 MiB in one second
    }
    const std::string first = "Copying a: 1% of 100 MiB";
    const std::string second = "Copying a: 26% of 100 MiB, 100.0 MiB/s, 0:01 left";
    const std::string third = "Copying a: 36% of 100 MiB, 55.0 MiB/s, 0:01 left";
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

// A line of wide characters is covered and cleared by as many spaces as it
// took columns.
TEST(Progress, ClearsTheColumnsTheLineTook) {
    Screen s;
    {
        Progress p("\xe5\xb7\xa5\xe5\x85\xb7", s.writer(), s.clock());  // 工具
        p.update(0, 10 * kMiB);
    }
    const std::vector<std::string> expected = {
        "\r\xe5\xb7\xa5\xe5\x85\xb7: 0% of 10 MiB",
        "\r" + std::string(4 + 14, ' ') + "\r",
    };
    EXPECT_EQ(s.writes, expected);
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
