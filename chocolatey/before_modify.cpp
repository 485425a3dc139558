#include "chocolatey/before_modify.h"

namespace veskalpkg::chocolatey {

Status includePreinstallScripts(const std::string&) { return Error("not built yet"); }

}  // namespace veskalpkg::chocolatey
