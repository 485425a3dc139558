#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::chocolatey {

// The project's pre- and post-install scripts by bare file name, each list in
// the order its hook runs them.
struct LifecycleScripts {
    std::vector<std::string> preinstall;
    std::vector<std::string> postinstall;
};

// Finds the lifecycle scripts and checks what their hooks and the package need
// of them, before anything is written. Each script is packed into the
// package's tools folder under its own name and run from its hook by that name
// on a line under a comment naming it: a name holding a line break would end
// the comment and run the rest as code, one holding a wildcard character is
// not run by its path in Windows PowerShell, and two names that differ only in
// letter case would be one file on the managed machine. Every script must be
// readable ("failed to read NAME: cause"). One holding non-ASCII text without
// a byte-order mark gets a warning: Windows PowerShell reads it in the
// machine's ANSI code page.
Result<LifecycleScripts> checkLifecycleScripts(const std::string& projectDir);

// Copies every script, bytes unchanged, from the project's scripts folder into
// its tools folder, where the hooks run them and the manifest lists them.
Result<void> packLifecycleScripts(const std::string& projectDir, const LifecycleScripts& scripts);

// The lines of a hook that run one script by name: an empty line, the comment
// "# <kind> script: <name>" and a call of `function` with the name.
std::string scriptCall(std::string_view kind, std::string_view function, std::string_view name);

}  // namespace veskalpkg::chocolatey
