#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::intune {

// Wraps the package with a generated Install.ps1 into an .intunewin next to it.
Status buildIntuneWin(const std::string& nupkgPath);

}  // namespace veskalpkg::intune
