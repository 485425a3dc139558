#pragma once

#include <string>
#include <vector>

#include "chocolatey/lifecycle_script.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// The before-modify hook for the given pre-install scripts, in the order given:
// each script's bytes as stored below a line naming it, framed by two rule lines.
std::string beforeModifyScriptText(const std::vector<LifecycleScript>& preinstallScripts);

// Gathers the pre-install scripts into tools/chocolateyBeforeModify.ps1; with no
// pre-install scripts nothing is created. Every script is read before anything
// is written, so a failure leaves no half-made hook.
Result<void> includePreinstallScripts(const std::string& projectDir);

}  // namespace veskalpkg::chocolatey
