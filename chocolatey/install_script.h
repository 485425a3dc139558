#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

using project::InstallMode;
using project::normalizeInstallLocation;

// The whole install hook of the plan, its lines ending in line feeds: header,
// the body of the install mode (the installer the plan chose, or the copy to
// its location), the calls of the post-install scripts (packed beside the
// hook) in run order, and last the log-off or restart that PostInstallAction
// asks for.
std::string installScriptText(const project::BuildPlan& plan);

// The uninstall hook of a copy-mode package: it removes the files its installs
// copied into `installLocation` while they are still what was copied and, once
// empty, the folders they created, as they recorded them. Without a location
// the hook fails before it removes anything.
std::string uninstallScriptText(std::string_view installLocation = {});

// Writes the hooks of the plan into tools: the install hook, the before-modify
// hook when there are pre-install scripts, the uninstall hook in copy mode. Each
// is marked as UTF-8 when it holds non-ASCII bytes, and ends its lines with
// CRLF when the build signs scripts.
Result<void> writeHooks(const project::BuildPlan& plan);

}  // namespace veskalpkg::chocolatey
