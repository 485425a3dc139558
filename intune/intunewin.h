#pragma once

#include <string>

#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::intune {

// Who turns the staged folder into the .intunewin.
enum class Wrapper {
    intuneWinAppUtil,  // Microsoft's tool, found on PATH
    builtin,           // the packager itself, on any system
};

// Wraps the package with a generated Install.ps1 and Uninstall.ps1 into an
// .intunewin next to it: all three are staged in a private temporary folder,
// the wrapper turns the folder into Install.intunewin, and that is renamed
// after the package. When a certificate is named, both scripts are signed
// before the wrap (with CRLF line ends), so that they run where Group Policy
// allows only signed scripts.
Result<void> buildIntuneWin(const std::string& nupkgPath,
                            Wrapper wrapper = Wrapper::intuneWinAppUtil,
                            const project::ScriptCertificate& certificate = {});

}  // namespace veskalpkg::intune
