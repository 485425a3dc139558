#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::project {

// Creates a new project directory with payload, scripts and a starter
// build-info.yaml. A build-info.yaml that is already there is never replaced:
// the missing folders are made, and the description is refused, naming it.
Result<void> createNewProject(const std::string& projectPath);

}  // namespace veskalpkg::project
