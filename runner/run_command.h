#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace veskalpkg::runner {

// Announces the command on the debug line, resolves it on the search path, runs
// it with the console passed through and standard input from the null device,
// and waits for it. Errors: "exit status N", exec: "<command>": <reason> when
// the lookup fails, "fork/exec <path>: <reason>" when it cannot be started.
Result<void> runCommand(const std::string& command, const std::vector<std::string>& args);

}  // namespace veskalpkg::runner
