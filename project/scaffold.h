#pragma once

#include <string>

#include "util/error.h"

namespace veskalpkg::project {

// Creates a new project directory with payload, scripts and a starter
// build-info.yaml.
Result<void> createNewProject(const std::string& projectPath);

}  // namespace veskalpkg::project
