#pragma once

// What a project folder may make the build reach. On a build agent the project
// often comes from someone else (a pull request): whoever wrote it controls every
// name, link and file type in it. The build reads payload, scripts and
// build-info.yaml, hands payload files to the NuGet client and .ps1 files to the
// signing command; none of these may reach outside the project, block the build
// or name a file Windows cannot hold.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::project {

// What the walks of checkProjectFiles hand on, so that the build walks each
// folder once: every entry of payload that passes (the folder itself first), and
// every entry directly in scripts that passes. An error of `payloadEntry` ends
// the walk and is returned.
struct ProjectFileVisitors {
    std::function<Result<void>(const std::string& path, const platform::DirEntry& entry)>
        payloadEntry;
    std::function<void(const std::string& path, const platform::DirEntry& entry)> scriptsEntry;
};

// Checks payload and scripts, one walk each, and build-info.yaml, before
// anything is written. Every entry of the walks is held to each rule of the
// table in project_files.cpp (a rule may apply to payload, to scripts or to
// both); the first entry a rule refuses ends the check with
// "refusing <path>: <why>". The rules: a link whose target, every link
// followed, lies outside the project directory (or cannot be resolved); a
// device, FIFO or socket; and in payload, a name Windows cannot hold.
// build-info.yaml that is a device, FIFO or socket is refused without being
// opened.
Result<void> checkProjectFiles(const std::string& projectDir,
                               const ProjectFileVisitors& visitors = {});

// build-info.yaml that is a device, FIFO or socket is refused without being
// opened (checkProjectFiles checks it too).
Result<void> checkBuildInfoFile(const std::string& projectDir);

// The project directory as link targets are judged against it: absolute, with
// every link on the way followed.
Result<std::string> resolveProjectDir(const std::string& projectDir);

// The rule for one entry that the build hands on to another program (NuGet,
// the signing command): nothing when it may go; otherwise why not. A link must
// resolve to a target inside `resolvedProjectDir`; a device, FIFO or socket
// never goes.
std::optional<std::string> reachProblem(const std::string& path, const platform::DirEntry& entry,
                                        const std::string& resolvedProjectDir);

// Why Windows cannot hold a file or folder named `name`, or nothing when it can:
// one of < > : " | ? * and the backslash (a separator there), a control
// character, or a dot or space at the end. NuGet also reads * and ? in a
// file's path as wildcards.
std::optional<std::string> windowsNameProblem(std::string_view name);

}  // namespace veskalpkg::project
