#include "logging/progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/console.h"
#include "util/unicode.h"

namespace veskalpkg::logging {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct Range {
    long first, last;
};

// Characters a terminal shows two columns wide: the East Asian wide and
// fullwidth ones (CJK, kana, Hangul, fullwidth forms) and the emoji shown as
// pictures.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1AFF0, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters a terminal shows in no column of their own: combining marks, which
// go onto the character before, and the invisible joiners and selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool within(const Range (&ranges)[N], long codePoint) {
    const Range* found = std::upper_bound(std::begin(ranges), std::end(ranges), codePoint,
                                          [](long c, const Range& r) { return c < r.first; });
    return found != std::begin(ranges) && codePoint <= (found - 1)->last;
}

// The columns the character at text[at] takes on a terminal; sets `length` to
// its bytes. A byte that is no UTF-8 is shown as one replacement character.
size_t columnsAt(std::string_view text, size_t at, size_t& length) {
    const long c = decodeUtf8(text, at, length);
    if (c < 0) return 1;
    if (within(kZeroWidth, c)) return 0;
    return within(kWide, c) ? 2 : 1;
}

}  // namespace

size_t terminalColumns(std::string_view text) {
    size_t columns = 0;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        columns += columnsAt(text, at, length);
    }
    return columns;
}

namespace {

// The longest start of `text` that fits `columns`, never splitting a character
// (nor parting one from the marks that combine with it).
std::string_view firstColumns(std::string_view text, size_t columns) {
    size_t used = 0;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        used += columnsAt(text, at, length);
        if (used > columns) return text.substr(0, at);
    }
    return text;
}

std::string duration(double seconds) {
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    }
    return text;
}

}  // namespace

std::string progressText(std::string_view label, std::uint64_t done, std::uint64_t total,
                         double bytesPerSecond) {
    done = std::min(done, total);
    const int percent = total == 0 ? 100 : static_cast<int>(100.0 * done / total);
    char figures[96];
    int n = std::snprintf(figures, sizeof figures, ": %d%% of %.0f MiB", percent, total / kMiB);
    if (bytesPerSecond > 0) {
        n +=
            std::snprintf(figures + n, sizeof figures - n, ", %.1f MiB/s, %s left",
                          bytesPerSecond / kMiB, duration((total - done) / bytesPerSecond).c_str());
    }
    const std::string_view rest(figures, static_cast<size_t>(n));

    const size_t room = kProgressWidth - std::min(kProgressWidth, rest.size());
    std::string text;
    if (terminalColumns(label) <= room) {
        text = label;
    } else if (room > 3) {
        text = std::string(firstColumns(label, room - 3)) + "...";
    }
    return text.append(rest);
}

Progress::Progress(std::string label)
    : label_(std::move(label)), clock_([] { return std::chrono::steady_clock::now(); }) {
    if (platform::isTerminal(platform::Stream::err)) {
        writer_ = [](std::string_view text) { platform::writeStream(platform::Stream::err, text); };
    }
}

Progress::Progress(std::string label, Writer writer, Clock clock)
    : label_(std::move(label)), writer_(std::move(writer)), clock_(std::move(clock)) {}

Progress::~Progress() { clear(); }

void Progress::update(std::uint64_t done, std::uint64_t total) {
    if (!writer_ || total < kProgressMinimumBytes) return;
    const auto now = clock_();
    const bool due = !drawnBefore_ || now - drawn_ >= kProgressInterval;
    if (shown_ > 0 && !due) return;
    if (drawnBefore_ && due) {
        // The speed since the last drawing, averaged with the speed before so
        // that one slow moment does not swing the time left.
        const double seconds = std::chrono::duration<double>(now - drawn_).count();
        const double recent = static_cast<double>(done - std::min(done, doneWhenDrawn_)) / seconds;
        bytesPerSecond_ = bytesPerSecond_ > 0 ? (bytesPerSecond_ + recent) / 2 : recent;
    }
    draw(progressText(label_, done, total, bytesPerSecond_));
    drawn_ = now;
    doneWhenDrawn_ = done;
    drawnBefore_ = true;
}

void Progress::clear() {
    if (shown_ == 0) return;
    writer_("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
}

void Progress::draw(std::string text) {
    const size_t length = terminalColumns(text);
    // What is left of a longer line before is covered with spaces.
    std::string line = "\r" + text;
    if (length < shown_) line.append(shown_ - length, ' ');
    writer_(line);
    shown_ = length;
}

}  // namespace veskalpkg::logging
