#pragma once

#include <string>

#include "project/build_plan.h"
#include "signing/sign_scripts.h"
#include "util/error.h"

namespace veskalpkg::intune {

// Where Microsoft's IntuneWinAppUtil.exe is, found on PATH by the rules of
// every external program, when the plan wraps with it; empty otherwise.
Result<std::string> findWrapperTool(const project::BuildPlan& plan);

// Wraps the plan's package with a generated Install.ps1 and Uninstall.ps1 into
// the plan's .intunewin: all three are staged in a private temporary folder,
// the wrapper (the tool at `toolPath`, or the built-in writer) turns the folder
// into Install.intunewin beside the package, and that takes the .intunewin's
// name. When scripts are signed (`signer` is not null), both scripts are
// signed before the wrap (with CRLF line ends), so that they run where Group
// Policy allows only signed scripts.
Result<void> buildIntuneWin(const project::BuildPlan& plan, const std::string& toolPath,
                            const signing::ScriptSigner* signer);

}  // namespace veskalpkg::intune
