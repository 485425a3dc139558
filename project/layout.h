#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/paths.h"

namespace veskalpkg::project {

// Entries of a project directory.
inline constexpr std::string_view kPayloadDir = "payload";
inline constexpr std::string_view kScriptsDir = "scripts";
inline constexpr std::string_view kBuildDir = "build";
inline constexpr std::string_view kBuildInfoFile = "build-info.yaml";
// What the build generates for Chocolatey goes into tools, under the names
// Chocolatey runs, and the package holds it in a folder of the same name:
// Chocolatey runs the hooks it finds in the package's tools folder.
inline constexpr std::string_view kToolsDir = "tools";
inline constexpr std::string_view kInstallHook = "chocolateyInstall.ps1";
inline constexpr std::string_view kBeforeModifyHook = "chocolateyBeforeModify.ps1";
inline constexpr std::string_view kUninstallHook = "chocolateyUninstall.ps1";
// Chocolatey runs the first file of a hook's name it finds anywhere in the
// package folder, so none of these names may come from the payload.
inline constexpr std::string_view kHookNames[] = {kInstallHook, kBeforeModifyHook, kUninstallHook};

// Turns every backslash and forward slash into the separator of `style`; on POSIX
// only backslashes change. Nothing else: not cleaned, not made absolute, a
// trailing separator stays.
std::string normalizePathFor(std::string_view input, PathStyle style);
inline std::string NormalizePath(std::string_view input) {
    return normalizePathFor(input, kNativePathStyle);
}

Result<void> verifyProjectStructure(const std::string& projectDir);
Result<void> createProjectDirectory(const std::string& projectDir);

// Creates `tools`, where the hooks are generated, as a real folder.
Result<void> createToolsDirectory(const std::string& projectDir);
// Empties build: a real folder loses its contents and stays (a mount point
// cannot be removed); anything else standing there (a file, a link) is removed
// and a folder created. Nothing is followed through a link.
Result<void> cleanBuildDirectory(const std::string& projectDir);

// Whether a lower-cased file name is that of a pre-install (or post-install)
// script: "preinstall" (or "postinstall"), anything, ".ps1".
bool isPreinstallScriptName(std::string_view lowerName);
bool isPostinstallScriptName(std::string_view lowerName);

}  // namespace veskalpkg::project
