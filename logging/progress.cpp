#include "logging/progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/console.h"

namespace veskalpkg::logging {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Characters as a terminal counts them, near enough: UTF-8 sequences, not bytes.
size_t characters(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first `count` characters of `text`, never splitting a UTF-8 sequence.
std::string_view firstCharacters(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) return text.substr(0, i);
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
    if (characters(label) <= room) {
        text = label;
    } else if (room > 3) {
        text = std::string(firstCharacters(label, room - 3)) + "...";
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
    const size_t length = characters(text);
    // What is left of a longer line before is covered with spaces.
    std::string line = "\r" + text;
    if (length < shown_) line.append(shown_ - length, ' ');
    writer_(line);
    shown_ = length;
}

}  // namespace veskalpkg::logging
