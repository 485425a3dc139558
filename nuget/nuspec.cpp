/*
 * Each call fails with the same error, whatever arguments it is given.
 */
#include "nuget/nuspec.h"

namespace veskalpkg::nuget {

Result<std::string> generateNuspec(const project::BuildInfo&, const std::string&) {
    return Error("not built yet");
}

}  // namespace veskalpkg::nuget
