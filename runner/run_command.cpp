#include "runner/run_command.h"

#include "logging/logging.h"
#include "platform/process.h"
#include "util/text.h"

namespace veskalpkg::runner {

Result<void> runCommand(const std::string& command, const std::vector<std::string>& args) {
    // Announced before the lookup, so a program that is then not found still
    // shows what was attempted.
    logging::logger.Debug("Running: " + command + " " + listString(args));
    const Result<std::string> program = platform::lookPath(command);
    if (!program) return program.error();
    return platform::runProgram(*program, command, args);
}

Result<void> runFound(const std::string& resolvedPath, const std::string& command,
                      const std::vector<std::string>& args, const platform::ChildStreams& streams) {
    logging::logger.Debug("Running: " + command + " " + listString(args));
    return platform::runProgram(resolvedPath, command, args, streams);
}

}  // namespace veskalpkg::runner
