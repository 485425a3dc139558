#pragma once

// How the platform files create an entry that must be new (a scratch folder, the
// file written beside a name before it replaces it): under names made of a
// random number, tried until one is free.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::platform {

// Names in `folder` of the form <prefix><number below range><suffix>, and the
// message when `attempts` of them were all taken.
struct FreshName {
    std::string folder;
    std::string prefix;
    std::string suffix;
    std::uint64_t range;
    int attempts;
    std::string exhausted;
};

// The file written beside `path` before it replaces it: a name of its own,
// short whatever the final name's length; the leading dot keeps it out of
// listings while it lasts.
FreshName workFileName(const std::string& path);

// A scratch folder in `parent` whose name begins with `prefix`.
FreshName uniqueDirectoryName(const std::string& parent, std::string_view prefix);

// Calls `create` with fresh paths of that form until it makes one (true) or fails
// (an error); false means the name was taken. Gives the path made.
Result<std::string> createAtFreshName(
    const FreshName& name, const std::function<Result<bool>(const std::string& path)>& create);

}  // namespace veskalpkg::platform
