#pragma once

#include <string>

#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// Writes tools/chocolateyInstall.ps1 for the install mode chosen by the payload
// and the install location, then appends the post-install scripts.
Status createChocolateyInstallScript(const project::BuildInfo& bi, const std::string& projectDir,
                                     bool installerPkg, bool hasPayload);

}  // namespace veskalpkg::chocolatey
