#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/paths.h"

namespace veskalpkg::project {

// Entries of a project directory.
inline constexpr std::string_view kPayloadDir = "payload";
inline constexpr std::string_view kScriptsDir = "scripts";
inline constexpr std::string_view kBuildDir = "build";
inline constexpr std::string_view kToolsDir = "tools";
inline constexpr std::string_view kBuildInfoFile = "build-info.yaml";

// Turns every backslash and forward slash into the separator of `style`; on POSIX
// only backslashes change. Nothing else: not cleaned, not made absolute, a
// trailing separator stays.
std::string normalizePathFor(std::string_view input, PathStyle style);
inline std::string NormalizePath(std::string_view input) {
    return normalizePathFor(input, kNativePathStyle);
}

Result<void> verifyProjectStructure(const std::string& projectDir);
Result<void> createProjectDirectory(const std::string& projectDir);

// Creates `tools`, where the hooks are generated, as a real folder: a link
// standing there (to a folder, or dangling) is replaced, never followed.
Result<void> createToolsDirectory(const std::string& projectDir);
// Empties build: a real folder loses its contents and stays (a mount point
// cannot be removed); anything else standing there (a file, a link) is removed
// and a folder created. Nothing is followed through a link.
Result<void> cleanBuildDirectory(const std::string& projectDir);

// Whether the tree below `payloadDir` holds anything that is not a directory.
// A missing payload is false without error.
Result<bool> payloadDirectoryHasFiles(const std::string& payloadDir);

// Bare names of the plain files in `scripts` whose lower-cased names start with
// "preinstall" (respectively "postinstall") and end with ".ps1", in byte-wise
// order. A missing `scripts` gives an empty list.
Result<std::vector<std::string>> getPreinstallScripts(const std::string& projectDir);
Result<std::vector<std::string>> getPostinstallScripts(const std::string& projectDir);

}  // namespace veskalpkg::project
