#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::project {

// A package version as every writer and reader of our packages takes it: one to
// four dot-separated decimal numbers from 0 to 2147483647 (NuGet's limits).
struct PackageVersion {
    std::vector<std::uint32_t> numbers;

    // NuGet's normal form: no leading zeros, at least three numbers, a fourth
    // only when it is not 0 (01.2 is 1.2.0, 1.2.3.0 is 1.2.3).
    std::string normalForm() const;
};

// The one version rule: the build description's version, the built-in writer
// and the NuGet client all take exactly what it accepts. The first bad part is
// named: "invalid version part: \"x\" is not a number".
Result<PackageVersion> parseVersion(std::string_view text);

}  // namespace veskalpkg::project
