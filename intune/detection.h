#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/build_plan.h"
#include "signing/sign_scripts.h"
#include "util/error.h"

namespace veskalpkg::intune {

// The script for Intune's custom detection rule: it writes one line and exits 0
// when Chocolatey's record of the package (lib\<id>\<id>.nuspec in
// Chocolatey's folder) holds `version` or a newer one, and writes nothing and
// exits 0 otherwise, a damaged record included. It starts no choco process, and
// reads the same in Windows PowerShell 5.1 as a 32-bit or a 64-bit process.
std::string detectionScriptText(std::string_view id, std::string_view version);

// Writes the plan's detection script (<Name>-<Version>.detect.ps1 beside the
// package); signed, with CRLF line ends, when scripts are signed (`signer` is
// not null).
Result<void> writeDetectionScript(const project::BuildPlan& plan,
                                  const signing::ScriptSigner* signer);

}  // namespace veskalpkg::intune
