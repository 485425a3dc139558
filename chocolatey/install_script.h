#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The whole hook, its lines ending in line feeds: header, the body of `mode`,
// the calls of the post-install scripts (packed beside the hook) in the order
// given, and last the log-off or restart that PostInstallAction asks for.
std::string installScriptText(const project::BuildInfo& bi, InstallMode mode,
                              const std::vector<std::string>& postinstallScripts);

// Writes tools/chocolateyInstall.ps1 for the install mode chosen by the payload
// and the install location. It is marked as UTF-8 when it holds non-ASCII
// bytes, and ends its lines with CRLF when the build signs scripts.
Result<void> createChocolateyInstallScript(const project::BuildInfo& bi,
                                           const std::string& projectDir, bool installerPkg,
                                           bool hasPayload,
                                           const std::vector<std::string>& postinstallScripts);

// The uninstall hook of a copy-mode package: it removes the files its installs
// copied into `installLocation` while they are still what was copied and, once
// empty, the folders they created, as they recorded them. Without a location
// the hook fails before it removes anything.
std::string uninstallScriptText(std::string_view installLocation = {});

// Writes tools/chocolateyUninstall.ps1 for a copy-mode package; for any other
// mode it removes one an earlier build left there.
Result<void> createChocolateyUninstallScript(const project::BuildInfo& bi,
                                             const std::string& projectDir, bool installerPkg,
                                             bool hasPayload);

}  // namespace veskalpkg::chocolatey
