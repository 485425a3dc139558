#include "project/layout.h"

#include "platform/fs.h"
#include "util/text.h"

namespace veskalpkg::project {

std::string normalizePathFor(std::string_view input, PathStyle style) {
    std::string out(input);
    const char sep = style == PathStyle::windows ? '\\' : '/';
    for (char& c : out) {
        if (c == '\\' || c == '/') c = sep;
    }
    return out;
}

Result<void> verifyProjectStructure(const std::string& projectDir) {
    if (!platform::exists(joinPath({projectDir, kPayloadDir})) &&
        !platform::exists(joinPath({projectDir, kScriptsDir}))) {
        return Error("either 'payload' or 'scripts' directory must exist in the project directory");
    }
    if (!platform::exists(joinPath({projectDir, kBuildInfoFile}))) {
        return Error("'build-info.yaml' file is missing in the project directory");
    }
    return {};
}

Result<void> createProjectDirectory(const std::string& projectDir) {
    for (std::string_view name : {kPayloadDir, kScriptsDir, kBuildDir, kToolsDir}) {
        const std::string path = joinPath({projectDir, name});
        const Result<void> created = name == kToolsDir ? createToolsDirectory(projectDir)
                                                       : platform::createDirectories(path);
        if (!created) return Error::wrap("failed to create directory " + path, created.error());
    }
    return {};
}

Result<void> createToolsDirectory(const std::string& projectDir) {
    // The plan refused a tools that is a link or holds what the build did not
    // write, so whatever stands there now is the build's own.
    return platform::createDirectories(joinPath({projectDir, kToolsDir}));
}

Result<void> cleanBuildDirectory(const std::string& projectDir) {
    const std::string buildDir = joinPath({projectDir, kBuildDir});
    // A real folder is emptied and kept: it may be a mount point, which cannot be
    // removed. Anything else goes: removeTree deletes a link named build, never
    // the folder it points to. Both walk by handle, so a folder swapped for a
    // link while they run is removed as a link, never entered.
    if (const auto entry = platform::entryAt(buildDir); entry && entry->isDirectory) {
        return platform::removeContents(buildDir);
    }
    TRY(platform::removeTree(buildDir));
    return platform::createDirectories(buildDir).wrapError("failed to create it again");
}

bool isPreinstallScriptName(std::string_view lowerName) {
    return startsWith(lowerName, "preinstall") && endsWith(lowerName, ".ps1");
}

bool isPostinstallScriptName(std::string_view lowerName) {
    return startsWith(lowerName, "postinstall") && endsWith(lowerName, ".ps1");
}

}  // namespace veskalpkg::project
