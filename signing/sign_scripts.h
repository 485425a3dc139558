#pragma once

#include <string>
#include <vector>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::signing {

// The scripts a build signs, in tree-walk order: every .ps1 file the payload
// holds (a link named so counts as one; a folder never does), the lifecycle
// scripts in scripts, and the hooks in tools, whose copies and calls the
// package holds.
Result<std::vector<std::string>> plannedScripts(const project::BuildPlan& plan);

// Refuses what would let a path escape the here-string that lists the paths in
// the signing command: a path holding a line break, and a line that would begin
// with the here-string's terminator (a project directory beginning with '@).
Result<void> checkScriptPaths(const std::string& projectDir, const std::vector<std::string>& paths);

// The PowerShell command that finds the certificate in CurrentUser\My (by
// thumbprint when one is given, else by subject; among code-signing
// certificates with a private key that are valid now, the newest) and signs
// every path with it, time-stamped. A file whose signature is not valid or has
// no time stamp makes the command fail, naming it.
std::string signingCommand(const std::vector<std::string>& paths, const std::string& subject,
                           const std::string& thumbprint);

// Authenticode-signs the files through one PowerShell process. A file with a
// line ending in a bare line feed gets a warning: Windows PowerShell 5.1
// digests the text with CRLF line ends and will find its signature invalid.
Result<void> signScripts(const std::vector<std::string>& paths, const std::string& subject,
                         const std::string& thumbprint);

// Before anything is written: the scripts of the plan can be named in the
// signing command (checkScriptPaths).
Result<void> checkScriptSigning(const project::BuildPlan& plan);

// Authenticode-signs the scripts of the plan through one PowerShell process;
// starts nothing when there is none.
Result<void> signPlannedScripts(const project::BuildPlan& plan);

}  // namespace veskalpkg::signing
