#pragma once

#include <optional>
#include <string>

#include "archive/zip_records.h"
#include "project/build_plan.h"
#include "signing/sign_scripts.h"
#include "util/error.h"

namespace veskalpkg::intune {

// Where Microsoft's IntuneWinAppUtil.exe is, found on PATH by the rules of
// every external program, when the plan wraps with it; empty otherwise.
Result<std::string> findWrapperTool(const project::BuildPlan& plan);

// Wraps the plan's package with a generated Install.ps1 and Uninstall.ps1 into
// the plan's .intunewin: the scripts are written into a private temporary
// folder, the wrapper makes Install.intunewin beside the package, and that takes
// the .intunewin's name. The tool at `toolPath` is given the folder, with a copy
// of the package in it; the built-in writer reads the package where it lies,
// only once (to encrypt it) when `package` gives its size and CRC-32 (the
// built-in package writer has just written it). When scripts are signed
// (`signer` is not null), both scripts are signed before the wrap (with CRLF
// line ends), so that they run where Group Policy allows only signed scripts.
Result<void> buildIntuneWin(const project::BuildPlan& plan, const std::string& toolPath,
                            const signing::ScriptSigner* signer,
                            const std::optional<archive::FileCrc>& package = std::nullopt);

}  // namespace veskalpkg::intune
