#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chocolatey/lifecycle_script.h"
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

// One post-install script as the hook carries it: an empty line, the line
// naming it, its bytes without a byte-order mark and one line feed.
std::string postinstallSection(const LifecycleScript& script);

// The whole hook: the head followed by each post-install script's section, in the
// order given.
std::string installScriptText(const project::BuildInfo& bi, InstallMode mode,
                              const std::vector<LifecycleScript>& postinstallScripts);

// Writes tools/chocolateyInstall.ps1 for the install mode chosen by the payload
// and the install location, with the post-install scripts after it. Every
// post-install script is read before anything is written: one that cannot be
// read, or whose name holds a line break, ends the step with nothing written.
// The file is marked as UTF-8 when it holds non-ASCII bytes.
Result<void> createChocolateyInstallScript(const project::BuildInfo& bi,
                                           const std::string& projectDir, bool installerPkg,
                                           bool hasPayload);

}  // namespace veskalpkg::chocolatey
