#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::intune {

// Wraps the package with a generated Install.ps1 into an .intunewin next to it:
// both are staged in a private temporary folder, IntuneWinAppUtil.exe turns the
// folder into Install.intunewin, and that is renamed after the package.
Result<void> buildIntuneWin(const std::string& nupkgPath);

}  // namespace veskalpkg::intune
