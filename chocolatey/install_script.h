#pragma once

#include <string>
#include <string_view>

#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// What the install hook does with the payload.
enum class InstallMode {
    scriptOnly,  // the payload has no files: the hook only reports
    installer,   // run the first .exe or .msi of the payload silently
    copy,        // copy the payload to InstallLocation
};

// No payload files means script-only whatever installerPkg says.
InstallMode installModeFor(bool installerPkg, bool hasPayload);

// Forward slashes become backslashes and a closing backslash is added unless
// there is one already. The value is taken as written, untrimmed.
std::string normalizeInstallLocation(std::string_view path);

// The hook up to the post-install scripts: header, the body of `mode` and the
// log-off or restart line that PostInstallAction asks for.
std::string installScriptHead(const project::BuildInfo& bi, InstallMode mode);

// One appended post-install script: an empty line, the line naming it, its bytes
// as stored and one line feed.
std::string postinstallSection(std::string_view name, std::string_view bytes);

// Writes tools/chocolateyInstall.ps1 for the install mode chosen by the payload
// and the install location, then appends the post-install scripts. Appending
// never fails the build: a script that cannot be read leaves its framing lines
// only, and a file that cannot be reopened gets nothing appended.
Result<void> createChocolateyInstallScript(const project::BuildInfo& bi,
                                           const std::string& projectDir, bool installerPkg,
                                           bool hasPayload);

}  // namespace veskalpkg::chocolatey
