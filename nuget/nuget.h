#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/paths.h"

namespace veskalpkg::nuget {

// Probes the NuGet client; ends the process through Fatal when it is unusable.
void checkNuGet();

// Packs the manifest into buildDir.
Result<void> packNuspec(const std::string& nuspecPath, const std::string& buildDir);

// Gives the packed file (the first regular file in buildDir matching
// identifier*.nupkg) the name builtPkgPath; returns the finished package's path,
// builtPkgPath.
Result<std::string> renamePackage(const std::string& buildDir, const std::string& identifier,
                                  const std::string& builtPkgPath);

// Signs the package in place with the certificate of that subject.
Result<void> signPackage(const std::string& pkgPath, const std::string& cert);
Result<void> signNuGetPackage(const std::string& pkgPath, const std::string& cert);

// Whether a file name matches a glob pattern: "*" any run of characters, "?"
// one character, "[...]" a class of characters and ranges ("[^...]" negated),
// and on POSIX a backslash escaping the next character. Case-sensitive.
// nullopt when the pattern is malformed (such as an unclosed class).
std::optional<bool> matchName(std::string_view pattern, std::string_view name,
                              PathStyle style = kNativePathStyle);

}  // namespace veskalpkg::nuget
