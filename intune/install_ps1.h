#pragma once

#include <string>
#include <string_view>

namespace veskalpkg::intune {

// The setup file inside the .intunewin; Intune runs it on the managed machine.
inline constexpr std::string_view kInstallScriptName = "Install.ps1";

// Where the bootstrap fetches the Chocolatey community installer from when the
// managed machine has no Chocolatey yet.
inline constexpr std::string_view kChocolateyBootstrapUrl =
    "https://community.chocolatey.org/install.ps1";

// The fixed Install.ps1 text with its one placeholder, %s, for the package file name.
const std::string& installPs1Template();

// The text of Install.ps1 for the package file `nupkgName`, which it expects
// beside itself. The name stands in a double-quoted string, escaped so that
// PowerShell reads it back unchanged.
std::string installPs1(std::string_view nupkgName);

}  // namespace veskalpkg::intune
