#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veskalpkg::platform {

// The value of an environment variable; nullopt when it is not defined (an empty
// value is defined).
std::optional<std::string> getEnv(const std::string& name);

// The process's command-line arguments as UTF-8, the invocation name first.
// On Windows they come from the wide command line, not from the ANSI argv.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace veskalpkg::platform
