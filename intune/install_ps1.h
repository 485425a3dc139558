#pragma once

#include <string>
#include <string_view>

#include "project/buildinfo.h"

namespace veskalpkg::intune {

// The setup file inside the .intunewin; Intune runs it on the managed machine.
inline constexpr std::string_view kInstallScriptName = "Install.ps1";
// Beside it: what Intune runs to remove the app.
inline constexpr std::string_view kUninstallScriptName = "Uninstall.ps1";

// Where the bootstrap fetches the Chocolatey community installer from when the
// managed machine has no Chocolatey yet.
inline constexpr std::string_view kChocolateyBootstrapUrl =
    "https://community.chocolatey.org/install.ps1";

// Where Install.ps1 and Uninstall.ps1 append their logs, below %ProgramData%:
// the management extension's own logs folder, which its diagnostics collect.
inline constexpr std::string_view kLogFolderInProgramData =
    "Microsoft\\IntuneManagementExtension\\Logs";

// The PowerShell functions of Chocolatey's folder, which every script of ours
// that looks for Chocolatey holds: Get-ChocolateyFolder names it on the managed
// machine (from the machine's ChocolateyInstall variable, else the process's,
// else the default folder), Test-Link and Get-TrustProblem judge whether it may
// be used, and Get-InstalledVersion reads the version of a package it records
// as installed.
const std::string& chocolateyFolderFunction();

// The fixed Install.ps1 text with its placeholder, %s, for the package file
// name, and its marks <<sources>> and <<fetchInstaller>> for the places the
// build description names.
const std::string& installPs1Template();

// The text of Install.ps1 for the package file `nupkgName`, which it expects
// beside itself. The name stands in a double-quoted string, escaped so that
// PowerShell reads it back unchanged. Chocolatey installs it from the folder
// Install.ps1 runs in, then from `chocolatey`'s source; a machine without
// Chocolatey gets it by `chocolatey`'s installer script, else by the
// community site's.
std::string installPs1(std::string_view nupkgName, const project::ChocolateyInfo& chocolatey);

// Uninstall.ps1: reads the package id from the package file beside it, finds
// and judges Chocolatey as Install.ps1 does, and has Chocolatey uninstall the
// package when it is installed. No Chocolatey, or the package not installed,
// is success: there is nothing to remove.
const std::string& uninstallPs1Template();
std::string uninstallPs1(std::string_view nupkgName);

}  // namespace veskalpkg::intune
