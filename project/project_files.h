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

// Where links of the project may lead, as the folders resolve (every link on the
// way followed). The rest of the project is out of bounds for them: .git holds a
// CI checkout's token, build and tools are the build's own, build-info.yaml is
// no file to deploy.
class ProjectAreas {
  public:
    static Result<ProjectAreas> resolve(const std::string& projectDir);
    ProjectAreas() = default;

    // The rule for one entry of payload or scripts that the build hands on (to
    // its writer, the NuGet client, the signing command): nothing when it may go,
    // otherwise why not. A device, FIFO or socket never goes. A link must resolve
    // into payload or scripts, to what such an entry may be: no device, FIFO or
    // socket, and in payload no folder (the package holds files). payload and
    // scripts may themselves be links to folders elsewhere in the project, but
    // not to the project itself or into build, tools or a folder whose name
    // begins with a dot.
    std::optional<std::string> reachProblem(const std::string& path,
                                            const platform::DirEntry& entry, bool inPayload,
                                            bool isAreaRoot) const;

    // Opens an entry that reachProblem let pass, judging it again at the moment
    // it is read: an entry checked as a plain file must still be one (a link
    // swapped in since is refused, not followed), and a link is resolved and
    // judged again.
    Result<platform::InputFile> openChecked(const std::string& path, bool checkedAsLink) const;

  private:
    std::optional<std::string> linkTargetProblem(const std::string& target, bool inPayload) const;
    std::string project_;
    std::string payload_;
    std::string scripts_;
};

// Checks payload and scripts, one walk each, and build-info.yaml, before
// anything is written. Every entry of the walks is held to each rule of the
// table in project_files.cpp (a rule may apply to payload, to scripts or to
// both); the first entry a rule refuses ends the check with
// "refusing <path>: <why>". The rules: ProjectAreas::reachProblem; and in
// payload, a name Windows cannot hold. build-info.yaml that is a device, FIFO
// or socket is refused without being opened. Returns the areas the check
// judged links by, for the writers to judge them again.
Result<ProjectAreas> checkProjectFiles(const std::string& projectDir,
                                       const ProjectFileVisitors& visitors = {});

// build-info.yaml that is a device, FIFO or socket is refused without being
// opened (checkProjectFiles checks it too).
Result<void> checkBuildInfoFile(const std::string& projectDir);

// A name as Windows compares names in a folder: two names with the same key are
// one entry there. The one rule for payload entries and lifecycle scripts.
std::string windowsNameKey(std::string_view name);
// The same into `out`, replacing what it held.
void windowsNameKeyInto(std::string_view name, std::string& out);

// Why Windows cannot hold a file or folder named `name`, or nothing when it can:
// one of < > : " | ? * and the backslash (a separator there), a control
// character, a dot or space at the end, or a device's name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, in any letter case and with any extension), which
// Windows opens as the device. NuGet also reads * and ? in a
// file's path as wildcards.
std::optional<std::string> windowsNameProblem(std::string_view name);

}  // namespace veskalpkg::project
