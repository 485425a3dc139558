#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::signing {

// Authenticode-signs every .ps1 file in the project directory through one
// PowerShell process; starts nothing when there is none.
Status signPowerShellScripts(const std::string& projectDir, const std::string& subject,
                             const std::string& thumbprint);

}  // namespace veskalpkg::signing
