/*
 * Copies environment values out of getenv's storage, turning its null into nullopt, and copies
 * argv byte for byte without conversion.
 */
#include "platform/env.h"

#include <cstdlib>

namespace veskalpkg::platform {

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace veskalpkg::platform
