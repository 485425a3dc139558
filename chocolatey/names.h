#pragma once

// The names Chocolatey relies on. Every generator that writes text for Chocolatey
// (the install and before-modify hooks, the manifest, the Intune bootstrap script)
// and the NuGet advice take them from here, so a name changes in one place only.

#include <string_view>

namespace veskalpkg::chocolatey {

// The hooks' file names and the tools folder they are packed in are the
// project's (project/layout.h): the build writes them there under these names.

// A hook runs with $PSScriptRoot set to the package's tools folder, so the packed
// payload lies one level up.
inline constexpr std::string_view kPayloadFromHook = "..\\payload";

// What the install hook hands to the installer function.
inline constexpr std::string_view kPackageNameVariable = "$env:ChocolateyPackageName";
inline constexpr std::string_view kInstallFunction = "Install-ChocolateyPackage";

// Where a copy-mode package records what its installs copied and the folders
// they created, kept across upgrades (the package folder is replaced by each),
// so that its uninstall hook removes exactly those: PowerShell expressions of
// the folder of records and of the package's record in it.
inline constexpr std::string_view kInstallRecordFolder = "Join-Path $env:ProgramData 'veskalpkg'";
inline constexpr std::string_view kInstallRecordName = "($env:ChocolateyPackageName + '.files')";

// After the install hook Chocolatey puts a shim on PATH for every .exe in the
// package folder, except one with an empty file of this suffix beside it.
inline constexpr std::string_view kShimIgnoreSuffix = ".ignore";

// Codes a hook reports through $env:ChocolateyExitCode, which Chocolatey and
// Intune both count as success: an installer asked for a restart (3010), or one
// was started (1641).
inline constexpr int kRestartRequiredCode = 3010;
inline constexpr int kRestartInitiatedCode = 1641;
// Codes choco exits with when a pending restart stopped it (its
// exitOnRebootDetected feature): nothing was done (350), or the install was
// suspended, incomplete (1604); and the code it passes on from msiexec when
// another installation is running (1618).
inline constexpr int kRestartPendingCode = 350;
inline constexpr int kSuspendedForRestartCode = 1604;
inline constexpr int kAnotherInstallRunningCode = 1618;

// The command-line client: run by its command name. Chocolatey's folder is named
// by the machine's ChocolateyInstall variable, else it is the default folder;
// whether the client is installed is judged by its file below that folder, and
// which packages are installed by their records in its lib folder:
// lib\<id>\<id>.nuspec holds the id and version of each.
inline constexpr std::string_view kChocoCommand = "choco";
inline constexpr std::string_view kChocoFolderVariable = "ChocolateyInstall";
inline constexpr std::string_view kChocoDefaultFolder = "C:\\ProgramData\\chocolatey";
inline constexpr std::string_view kChocoExeInFolder = "bin\\choco.exe";
inline constexpr std::string_view kLibInFolder = "lib";

// "choco install" or "choco upgrade", the id, "--version" and the version,
// "--source" and the folder, "--prerelease" for a pre-release (choco takes
// none without it, whatever --version says), then these options.
inline constexpr std::string_view kInstallVerb = "install";
inline constexpr std::string_view kUpgradeVerb = "upgrade";
// "choco uninstall", the id, then these options.
inline constexpr std::string_view kUninstallVerb = "uninstall";
inline constexpr std::string_view kUninstallOptions = "-y";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kSourceOption = "--source";
inline constexpr std::string_view kPrereleaseOption = "--prerelease";
// No --force: a retry after a restart (Intune runs the install command again)
// must not install the same version once more and ask for another restart.
inline constexpr std::string_view kInstallOptions = "-y --allowdowngrade --debug";

// The package that brings the NuGet command-line client.
inline constexpr std::string_view kNuGetClientPackage = "nuget.commandline";

}  // namespace veskalpkg::chocolatey
