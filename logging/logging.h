#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace veskalpkg::logging {

// Colour sequences written literally before a message of each kind.
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kBlue = "\033[34m";
inline constexpr std::string_view kReset = "\033[0m";

enum class Colors : bool { no, yes };

// Colour is for people: on when the stream is a terminal, off in pipes and log
// files. NO_COLOR set to a non-empty value turns it off everywhere (the
// convention by which a user turns colour off for every tool at once);
// FORCE_COLOR set to a non-empty value turns it on where no terminal is, for the
// CI systems that show colour in their logs.
Colors colorsFor(bool terminal, const std::optional<std::string>& noColor,
                 const std::optional<std::string>& forceColor);

// One line per message, coloured by kind. Messages arrive formatted; the logger
// only colours them and assembles the line.
class Logger {
  public:
    using Writer = std::function<void(std::string_view line)>;

    // Standard output when verbose, standard error otherwise; every kind of
    // message is written either way. Colours follow colorsFor; when they are on,
    // a Windows console is switched to showing them first.
    static Logger New(bool verbose);

    // A logger writing each assembled line to `writer` in one call (for tests).
    explicit Logger(Writer writer, Colors colors = Colors::yes)
        : writer_(std::move(writer)), colors_(colors) {}
    Logger();  // standard error, as New(false) without touching the console

    Logger(const Logger& other) : writer_(other.writer_), colors_(other.colors_) {}
    Logger& operator=(const Logger& other) {
        writer_ = other.writer_;
        colors_ = other.colors_;
        return *this;
    }

    void Printf(std::string_view message) const;
    void Success(std::string_view message) const { colorPrintf(kGreen, message); }
    void Warning(std::string_view message) const { colorPrintf(kYellow, message); }
    void Error(std::string_view message) const { colorPrintf(kRed, message); }
    void Debug(std::string_view message) const { colorPrintf(kBlue, message); }
    // Writes the message as Error does, then ends the process with status 1, or
    // with the status of an interrupted program when the failure came from an
    // interrupt during a child program.
    [[noreturn]] void Fatal(std::string_view message) const;

    void colorPrintf(std::string_view color, std::string_view message) const;

  private:
    void writeLine(std::string line) const;

    mutable std::shared_mutex mu_;
    Writer writer_;
    Colors colors_ = Colors::yes;
};

// The one process-wide logger. Until the driver sets it up it writes to standard
// error without colour setup.
extern Logger logger;

}  // namespace veskalpkg::logging
