#pragma once

#include <string>
#include <string_view>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::chocolatey {

// Copies every lifecycle script of the plan, bytes unchanged (signed, when the
// build signs), from the project's scripts folder into its tools folder, where
// the hooks run them and the package lists them.
Result<void> packLifecycleScripts(const project::BuildPlan& plan);

// The lines of a hook that run one script by name: an empty line, the comment
// "# <kind> script: <name>" and a call of `function` with the name.
std::string scriptCall(std::string_view kind, std::string_view function, std::string_view name);

}  // namespace veskalpkg::chocolatey
