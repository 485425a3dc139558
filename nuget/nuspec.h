#pragma once

#include <string>

#include "project/buildinfo.h"
#include "util/error.h"

namespace veskalpkg::nuget {

// Writes <Name>.nuspec into the project directory and returns its path.
Result<std::string> generateNuspec(const project::BuildInfo& bi, const std::string& projectDir);

}  // namespace veskalpkg::nuget
