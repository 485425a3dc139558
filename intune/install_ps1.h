#pragma once

#include <string>
#include <string_view>

namespace veskalpkg::intune {

// The setup file inside the .intunewin; Intune runs it on the managed machine.
inline constexpr std::string_view kInstallScriptName = "Install.ps1";
// Beside it: what Intune runs to remove the app.
inline constexpr std::string_view kUninstallScriptName = "Uninstall.ps1";

// Where the bootstrap fetches the Chocolatey community installer from when the
// managed machine has no Chocolatey yet.
inline constexpr std::string_view kChocolateyBootstrapUrl =
    "https://community.chocolatey.org/install.ps1";

// The PowerShell function Get-ChocolateyFolder, which names Chocolatey's folder
// on the managed machine: from the machine's ChocolateyInstall variable, else
// the process's, else the default folder. Every script of ours that looks for
// Chocolatey holds it.
const std::string& chocolateyFolderFunction();

// The fixed Install.ps1 text with its one placeholder, %s, for the package file name.
const std::string& installPs1Template();

// The text of Install.ps1 for the package file `nupkgName`, which it expects
// beside itself. The name stands in a double-quoted string, escaped so that
// PowerShell reads it back unchanged.
std::string installPs1(std::string_view nupkgName);

// Uninstall.ps1: finds Chocolatey as Install.ps1 does, reads the package id
// from the package file beside it, and has Chocolatey uninstall the package
// when it is installed. No Chocolatey, or the package not installed, is
// success: there is nothing to remove.
const std::string& uninstallPs1Template();
std::string uninstallPs1(std::string_view nupkgName);

}  // namespace veskalpkg::intune
