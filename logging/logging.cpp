/*
 * Assembles each message into a finished line and hands it to a writer bound to one of the
 * standard streams. Every kind of message ends in writeLine, the coloured ones by way of
 * colorPrintf. New picks the stream first, since the choice of colours depends on whether that
 * stream is a terminal.
 */
#include "logging/logging.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/interrupt.h"

namespace veskalpkg::logging {

Logger logger;

namespace {

Logger::Writer streamWriter(platform::Stream stream) {
    return [stream](std::string_view line) { platform::writeStream(stream, line); };
}

}  // namespace

Colors colorsFor(bool terminal, const std::optional<std::string>& noColor,
                 const std::optional<std::string>& forceColor) {
    // NO_COLOR is looked at first and so wins when both are set. An empty value counts as unset,
    // while "0" counts as set.
    if (noColor && !noColor->empty()) return Colors::no;
    if (forceColor && !forceColor->empty()) return Colors::yes;
    return terminal ? Colors::yes : Colors::no;
}

Logger::Logger() : writer_(streamWriter(platform::Stream::err)) {}

Logger Logger::New(bool verbose) {
    const platform::Stream stream = verbose ? platform::Stream::out : platform::Stream::err;
    const Colors colors = colorsFor(platform::isTerminal(stream), platform::getEnv("NO_COLOR"),
                                    platform::getEnv("FORCE_COLOR"));
    // Without colours the console is left as it is.
    if (colors == Colors::yes) platform::enableVirtualTerminal();
    return Logger(streamWriter(stream), colors);
}

void Logger::writeLine(std::string line) const {
    // A line ends in exactly one line feed: none is added when the message
    // already ends in one.
    if (line.empty() || line.back() != '\n') line += '\n';
    std::shared_lock lock(mu_);
    writer_(line);
}

void Logger::Printf(std::string_view message) const { writeLine(std::string(message)); }

void Logger::colorPrintf(std::string_view color, std::string_view message) const {
    if (colors_ == Colors::no) return writeLine(std::string(message));
    std::string line;
    // The extra byte is for the line feed writeLine adds after the reset.
    line.reserve(color.size() + message.size() + kReset.size() + 1);
    line.append(color).append(message).append(kReset);
    writeLine(std::move(line));
}

void Logger::Fatal(std::string_view message) const {
    Error(message);
    std::fflush(nullptr);
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(platform::interruptedExitStatus().value_or(1));
}

}  // namespace veskalpkg::logging
