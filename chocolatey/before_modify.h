#pragma once

#include <string>
#include <vector>

namespace veskalpkg::chocolatey {

// The before-modify hook: it runs each pre-install script, packed beside it, by
// name, in the order given. A script that fails or ends with a non-zero exit
// code is reported as a warning and the hook goes on: Chocolatey runs this hook
// of the installed version before an upgrade or uninstall and goes on with
// either whatever the hook does, but a failed hook would make it report the
// finished upgrade as failed.
std::string beforeModifyScriptText(const std::vector<std::string>& preinstallScripts);

}  // namespace veskalpkg::chocolatey
