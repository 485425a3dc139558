#include "signing/sign_scripts.h"

namespace veskalpkg::signing {

Status signPowerShellScripts(const std::string&, const std::string&, const std::string&) {
    return Error("not built yet");
}

}  // namespace veskalpkg::signing
