#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace veskalpkg::signing {

// The .ps1 files anywhere below the project directory, in tree-walk order, as
// cleaned paths. Links are collected as files and never entered; directories are
// never collected, whatever their name.
Result<std::vector<std::string>> collectPowerShellScripts(const std::string& projectDir);

// Refuses what would let a path escape the here-string that lists the paths in
// the signing command: a path holding a line break, and a line that would begin
// with the here-string's terminator (a project directory beginning with '@).
Result<void> checkScriptPaths(const std::string& projectDir, const std::vector<std::string>& paths);

// Refuses a collected path that the signing command, which rewrites every file
// it signs, must not be given: a link whose target lies outside the project
// directory (or cannot be resolved), and a device, FIFO or socket.
Result<void> checkScriptTargets(const std::string& projectDir,
                                const std::vector<std::string>& paths);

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

// Authenticode-signs every .ps1 file in the project directory through one
// PowerShell process; starts nothing when there is none.
Result<void> signPowerShellScripts(const std::string& projectDir, const std::string& subject,
                                   const std::string& thumbprint);

}  // namespace veskalpkg::signing
