#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::chocolatey {

// Gathers the pre-install scripts into tools/chocolateyBeforeModify.ps1; with no
// pre-install scripts nothing is created.
Status includePreinstallScripts(const std::string& projectDir);

}  // namespace veskalpkg::chocolatey
