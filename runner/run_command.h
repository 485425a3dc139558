#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "util/error.h"

namespace veskalpkg::runner {

// Announces the command on the debug line, resolves it on the search path, runs
// it with the console passed through and standard input from the null device,
// and waits for it. Errors: "exit status N", exec: "<command>": <reason> when
// the lookup fails, "fork/exec <path>: <reason>" when it cannot be started.
Result<void> runCommand(const std::string& command, const std::vector<std::string>& args);

// Announces the command the same way and runs the program already found (in
// the checks before anything was written) at `resolvedPath`, with the streams
// given.
Result<void> runFound(const std::string& resolvedPath, const std::string& command,
                      const std::vector<std::string>& args,
                      const platform::ChildStreams& streams = {});

}  // namespace veskalpkg::runner
