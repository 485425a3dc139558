#pragma once

#include <optional>
#include <string_view>

#include "util/paths.h"

namespace veskalpkg {

// Whether a file name matches a glob pattern: "*" any run of characters, "?"
// one character, "[...]" a class of characters and ranges ("[^...]" negated),
// and on POSIX a backslash escaping the next character. Case-sensitive.
// nullopt when the pattern is malformed (such as an unclosed class).
std::optional<bool> matchName(std::string_view pattern, std::string_view name,
                              PathStyle style = kNativePathStyle);

}  // namespace veskalpkg
