#include "platform/process.h"

namespace veskalpkg::platform {

Result<std::string> lookPath(const std::string& name) { return Error("exec: not built yet: " + name); }
Status runProgram(const std::string&, const std::string&, const std::vector<std::string>&) {
    return Error("not built yet");
}

}  // namespace veskalpkg::platform
