#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::chocolatey {

// Checks the payload against what Chocolatey does with a package, before
// anything is written. Chocolatey runs the first file named like a hook
// (chocolateyInstall.ps1, chocolateyBeforeModify.ps1, chocolateyUninstall.ps1,
// in any letter case) that it finds anywhere in the package folder, so no
// payload file may carry such a name. In installer mode (`installerPkg`) the
// payload must hold an .exe or .msi for the hook to run: payload files without
// one need an install location to be copied to. A missing payload passes.
Result<void> checkPayload(const std::string& payloadDir, bool installerPkg);

}  // namespace veskalpkg::chocolatey
