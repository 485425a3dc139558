#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::project {

// A package version as every writer and reader of our packages takes it: one to
// four dot-separated decimal numbers from 0 to 2147483647 (NuGet's limits),
// optionally followed by a SemVer 2 pre-release label ("-beta.1"): dot-separated
// parts of letters, digits and "-", a number among them without leading zeros
// and within the same limit.
struct PackageVersion {
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> label;  // the pre-release label's parts; empty for a release

    bool isPrerelease() const { return !label.empty(); }

    // The normal form Chocolatey (since its version 2) and NuGet give a version,
    // and so what `choco list` shows and what the package is called: no leading
    // zeros, at least three numbers, a fourth only when it is not 0, the label as
    // written (01.2 is 1.2.0, 1.2.3.0-Beta.1 is 1.2.3-Beta.1).
    std::string normalForm() const;
};

// The order Chocolatey and NuGet give versions: number by number (missing ones
// count as 0), a pre-release before its release, labels part by part, a
// numeric part before any other, numeric parts by value, others by their ASCII
// text without regard to letter case, and a label that is the start of another
// before it. Negative, zero or positive, as a is before, the same as or after b.
int compareVersions(const PackageVersion& a, const PackageVersion& b);

// The one version rule: the build description's version, the versions of a
// dependency's range, the built-in writer and the NuGet client all take exactly
// what it accepts. The first bad part is named: "invalid version part: \"x\" is
// not a number". Build metadata ("+abc") is refused: Chocolatey and NuGet leave
// it out when they compare versions, so two packages would count as one.
Result<PackageVersion> parseVersion(std::string_view text);

// The versions a dependency takes, in NuGet's range notation: 1.0 (that version
// or a later one), [1.0] (exactly it), or an interval such as [1.0,2.0), (,3.0]
// or (1.0,), a square bracket including its bound and a round one excluding it.
struct VersionRange {
    std::optional<PackageVersion> minimum;
    bool includesMinimum = false;
    std::optional<PackageVersion> maximum;
    bool includesMaximum = false;

    bool any() const { return !minimum && !maximum; }

    // The range as NuGet writes it into a package's manifest: "1.0.0" for a
    // minimum alone, "[1.0.0]" for one version, else "[1.0.0, 2.0.0)" with an
    // absent bound left empty ("(, 2.0.0]"); empty for any version.
    std::string normalForm() const;
};

// Reads a range as NuGet does, white space around its parts allowed. An empty
// or blank text is any version. Refuses what NuGet refuses (a range that takes
// no version, a single version in round brackets, more than two bounds) and, as
// the one version rule does, build metadata; a range of neither bound ("(,)")
// is refused too, since leaving the version out says that more plainly.
Result<VersionRange> parseVersionRange(std::string_view text);

}  // namespace veskalpkg::project
