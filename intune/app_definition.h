#pragma once

// The Intune app of a wrapped package, as a person enters it in Intune's form
// and as a program creates it through Microsoft Graph: the same settings, from
// one table, printed at the end of the run and written as the v1.0 win32LobApp
// body beside the .intunewin.

#include <string>
#include <string_view>
#include <vector>

#include "project/build_plan.h"
#include "util/error.h"

namespace veskalpkg::intune {

// What to enter in Intune's form for the app, a line each.
std::vector<std::string> intuneAppSettings(const project::BuildPlan& plan);

// The win32LobApp body for Microsoft Graph v1.0: the app's name, description and
// publisher, the .intunewin's name, the commands, the install experience, the
// return codes, the detection rule carrying `detectionScript` (its exact bytes,
// base64) and the requirements. The keys always come in the same order.
std::string appDefinitionJson(const project::BuildPlan& plan, std::string_view detectionScript);

// Writes appDefinitionJson beside the package, with the detection script the
// build wrote.
Result<void> writeAppDefinition(const project::BuildPlan& plan);

}  // namespace veskalpkg::intune
