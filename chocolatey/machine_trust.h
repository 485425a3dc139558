#pragma once

// What the scripts we generate trust on a managed machine. They run as SYSTEM,
// and every local user may create folders and files directly under
// C:\ProgramData (where Chocolatey and our install records live) and becomes
// their owner: a file there is used only when its folder is owned by SYSTEM,
// Administrators or TrustedInstaller, no one else may write it, and nothing on
// the way is a link.

#include <string>

namespace veskalpkg::chocolatey {

// The PowerShell functions Test-Link (whether an entry is a reparse point:
// a symbolic link, a junction) and Get-TrustProblem (why a folder or file
// cannot be trusted, or nothing when it can), ASCII, each line ending in a
// line feed. They ask Windows only through Get-Item and Get-Acl, and read
// well-known SIDs, never localized account names.
const std::string& trustFunctions();

// The PowerShell function New-AdminOnlyFolder, which makes a missing folder
// that only SYSTEM and Administrators may write (everyone may read it), so
// that Get-TrustProblem accepts it, and Set-Security, which gives an entry the
// owner or rules of an SDDL text. Through Get-Acl and Set-Acl.
const std::string& adminOnlyFolderFunction();

}  // namespace veskalpkg::chocolatey
