#pragma once

// How far a long piece of work on bytes has got (a copy, the wrapping of a
// package), for a person watching a terminal: one line on standard error,
// rewritten in place a few times a second and cleared when the work ends. It is
// written only when standard error is a terminal and the work is large enough to
// take a while, so logs, pipes and tests see exactly the lines they always saw.
// The line holds no colour or other escape sequence (a carriage return and
// spaces redraw it), so NO_COLOR holds for it and any console shows it as meant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veskalpkg::logging {

// Work of fewer bytes ends before anyone could read a line about it.
inline constexpr std::uint64_t kProgressMinimumBytes = 8 << 20;
// The shortest time between two drawings of the line.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
// The longest line drawn, in terminal columns: it must fit on one row of a
// standard terminal, or the carriage return would not reach its start.
inline constexpr size_t kProgressWidth = 79;

// The columns `text` (UTF-8) takes on a terminal: East Asian wide characters
// (CJK, kana, Hangul, fullwidth forms, most emoji) take two, combining marks
// none, every other character one.
size_t terminalColumns(std::string_view text);

// The text of the line: the label, the share of the bytes done, the bytes, and
// when the speed is known (more than 0 bytes a second) the speed and the time
// left at that speed, such as
// "Wrapping Tool-1.0.nupkg: 42% of 1024 MiB, 812.5 MiB/s, 0:01 left". A label
// too long for kProgressWidth columns is cut, ending in "...".
std::string progressText(std::string_view label, std::uint64_t done, std::uint64_t total,
                         double bytesPerSecond);

class Progress {
  public:
    using Writer = std::function<void(std::string_view text)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // On standard error, when it is a terminal; otherwise it writes nothing.
    explicit Progress(std::string label);
    // Written through `writer`, timed by `clock`, as on a terminal (for tests).
    Progress(std::string label, Writer writer, Clock clock);
    // Clears the line, if it was drawn.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Reports `done` of `total` bytes. The line is drawn at the first report of
    // work that is large enough, and then again once kProgressInterval has passed.
    // The speed shown is that of the recent past, so that the time left follows
    // work whose pace changes (a fast first reading, then encryption).
    void update(std::uint64_t done, std::uint64_t total);
    // Clears the line; a later update may draw it again.
    void clear();

  private:
    void draw(std::string text);

    std::string label_;
    Writer writer_;
    Clock clock_;
    std::chrono::steady_clock::time_point drawn_{};  // when the line was last drawn
    std::uint64_t doneWhenDrawn_ = 0;
    bool drawnBefore_ = false;
    double bytesPerSecond_ = 0;  // 0 until known
    size_t shown_ = 0;           // columns of the line now; 0 when nothing is shown
};

}  // namespace veskalpkg::logging
