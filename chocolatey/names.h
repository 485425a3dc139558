#pragma once

// The names Chocolatey relies on. Every generator that writes text for Chocolatey
// (the install and before-modify hooks, the manifest, the Intune bootstrap script)
// and the NuGet advice take them from here, so a name changes in one place only.

#include <string_view>

namespace veskalpkg::chocolatey {

// Chocolatey runs the hooks it finds in the package's tools folder. The project's
// own tools directory mirrors it, so the manifest packs it under the same name.
inline constexpr std::string_view kToolsFolder = "tools";
inline constexpr std::string_view kInstallHook = "chocolateyInstall.ps1";
inline constexpr std::string_view kBeforeModifyHook = "chocolateyBeforeModify.ps1";

// A hook runs with $PSScriptRoot set to the package's tools folder, so the packed
// payload lies one level up.
inline constexpr std::string_view kPayloadFromHook = "..\\payload";

// What the install hook hands to the installer function.
inline constexpr std::string_view kPackageNameVariable = "$env:ChocolateyPackageName";
inline constexpr std::string_view kInstallFunction = "Install-ChocolateyPackage";

// The command-line client: run by its command name; whether it is installed is
// judged by its file at the fixed location.
inline constexpr std::string_view kChocoCommand = "choco";
inline constexpr std::string_view kChocoExePath = "C:\\ProgramData\\chocolatey\\bin\\choco.exe";

// "choco list" followed by these arguments and the package id tells whether the
// package is installed locally.
inline constexpr std::string_view kListArguments = "list --local-only --limit-output --exact";
// "choco install" or "choco upgrade", the id, "--version" and the version,
// "--source" and the folder, then these options.
inline constexpr std::string_view kInstallVerb = "install";
inline constexpr std::string_view kUpgradeVerb = "upgrade";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kSourceOption = "--source";
inline constexpr std::string_view kInstallOptions = "-y --force --allowdowngrade --debug";

// The package that brings the NuGet command-line client.
inline constexpr std::string_view kNuGetClientPackage = "nuget.commandline";

}  // namespace veskalpkg::chocolatey
