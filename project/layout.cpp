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
    const std::string toolsDir = joinPath({projectDir, kToolsDir});
    // Only generated files go into tools, and it is removed at the end of the
    // build. A link there would have the hooks written into whatever it points
    // at, so the link goes (never its target) and a real folder takes its place.
    if (const auto entry = platform::entryAt(toolsDir); entry && entry->isLink) {
        if (auto r = platform::removeTree(toolsDir); !r) return r;
    }
    return platform::createDirectories(toolsDir);
}

Result<void> cleanBuildDirectory(const std::string& projectDir) {
    const std::string buildDir = joinPath({projectDir, kBuildDir});
    // A real folder is emptied and kept: it may be a mount point, which cannot be
    // removed. Anything else goes: removeTree deletes a link named build, never
    // the folder it points to. Both walk by handle, so a folder swapped for a
    // link while they run is removed as a link, never entered.
    if (const auto entry = platform::entryAt(buildDir); entry && entry->isDirectory) {
        if (auto r = platform::removeContents(buildDir); !r) {
            return Error::wrap("failed to clean build directory", r.error());
        }
        return {};
    }
    if (auto r = platform::removeTree(buildDir); !r) {
        return Error::wrap("failed to clean build directory", r.error());
    }
    if (auto r = platform::createDirectories(buildDir); !r) {
        return Error::wrap("failed to recreate build directory", r.error());
    }
    return {};
}

Result<bool> payloadDirectoryHasFiles(const std::string& payloadDir) {
    if (!platform::exists(payloadDir)) return false;
    bool found = false;
    // The answer is known at the first file, but the walk goes on so that an
    // unreadable folder further on is still reported.
    const Result<void> walked =
        platform::walkTree(payloadDir, [&](const std::string&, const platform::DirEntry& entry) {
            if (entry.isDirectory) return platform::WalkAction::next;
            found = true;
            return platform::WalkAction::skipRest;
        });
    if (!walked) return walked.error();
    return found;
}

namespace {

Result<std::vector<std::string>> lifecycleScripts(const std::string& projectDir,
                                                  std::string_view prefix) {
    const std::string scriptsDir = joinPath({projectDir, kScriptsDir});
    if (!platform::exists(scriptsDir)) return std::vector<std::string>{};
    auto entries = platform::listDirectory(scriptsDir);
    if (!entries) return entries.error();
    std::vector<std::string> names;
    for (const platform::DirEntry& entry : *entries) {
        if (!entry.isPlainFile) continue;
        const std::string lower = lowerForAsciiMatch(entry.name);
        if (startsWith(lower, prefix) && endsWith(lower, ".ps1")) names.push_back(entry.name);
    }
    return names;  // listDirectory already gives byte-wise order
}

}  // namespace

Result<std::vector<std::string>> getPreinstallScripts(const std::string& projectDir) {
    return lifecycleScripts(projectDir, "preinstall");
}

Result<std::vector<std::string>> getPostinstallScripts(const std::string& projectDir) {
    return lifecycleScripts(projectDir, "postinstall");
}

}  // namespace veskalpkg::project
