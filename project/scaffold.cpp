#include "project/scaffold.h"

#include "platform/fs.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::project {

namespace {

// The starter build description: every key a new project usually needs, with
// placeholder values to be edited. The install location is left empty, so that
// a new project runs the installer in its payload; a location, when wanted,
// must be an absolute Windows path.
constexpr std::string_view kStarterBuildInfo =
    "\n"
    "product:\n"
    "  name: NuPkgProjectName\n"
    "  version: 1.0.0\n"
    "  developer: ACME Corp\n"
    "  identifier: com.company.projectname\n"
    "postinstall_action: none\n"
    "signing_certificate: \n"
    "install_location: \n";

}  // namespace

Result<void> createNewProject(const std::string& projectPath) {
    if (auto r = platform::createDirectories(projectPath); !r) {
        return Error::wrap("failed to create project directory", r.error());
    }
    for (const std::string_view dir : {kPayloadDir, kScriptsDir}) {
        if (auto r = platform::createDirectories(joinPath({projectPath, dir})); !r) {
            return Error::wrap("failed to create " + std::string(dir) + " directory", r.error());
        }
    }
    // A description that is there is the user's work: never written over.
    const std::string buildInfo = joinPath({projectPath, kBuildInfoFile});
    if (platform::entryAt(buildInfo)) {
        return Error(quote(buildInfo) +
                     " already exists and is left as it is: edit it, or create the new project "
                     "in another folder");
    }
    if (auto r = platform::writeFile(buildInfo, kStarterBuildInfo); !r) {
        return Error::wrap("failed to create build-info.yaml", r.error());
    }
    return {};
}

}  // namespace veskalpkg::project
