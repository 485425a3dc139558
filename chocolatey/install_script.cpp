#include "chocolatey/install_script.h"

namespace veskalpkg::chocolatey {

Status createChocolateyInstallScript(const project::BuildInfo&, const std::string&, bool, bool) {
    return Error("not built yet");
}

}  // namespace veskalpkg::chocolatey
