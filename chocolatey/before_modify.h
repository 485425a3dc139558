#pragma once

#include <string>
#include <vector>

#include "chocolatey/lifecycle_script.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// The before-modify hook for the given pre-install scripts, in the order given:
// each script's bytes (without a byte-order mark) below a line naming it,
// framed by two rule lines.
std::string beforeModifyScriptText(const std::vector<LifecycleScript>& preinstallScripts);

// Gathers the pre-install scripts into tools/chocolateyBeforeModify.ps1; with no
// pre-install scripts nothing is created. Every script is read, and every name
// checked, before anything is written, so a failure leaves no half-made hook.
// The hook holds non-ASCII rule lines, so it is marked as UTF-8 unless a script
// is not valid UTF-8.
Result<void> includePreinstallScripts(const std::string& projectDir);

}  // namespace veskalpkg::chocolatey
