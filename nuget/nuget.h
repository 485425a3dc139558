#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::nuget {

// Probes the NuGet client; an error with the advice to install it when it is
// unusable.
Result<void> checkNuGet();

// Packs the manifest into buildDir.
Result<void> packNuspec(const std::string& nuspecPath, const std::string& buildDir);

// Gives the packed file (the first regular file in buildDir matching
// identifier*.nupkg) the name builtPkgPath; returns the finished package's path,
// builtPkgPath.
Result<std::string> renamePackage(const std::string& buildDir, const std::string& identifier,
                                  const std::string& builtPkgPath);

// Signs the package in place with the certificate of that subject; the package
// must then hold its signature (checkPackageSigned).
Result<void> signPackage(const std::string& pkgPath, const std::string& cert);

}  // namespace veskalpkg::nuget
