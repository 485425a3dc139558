#include "intune/intunewin.h"

namespace veskalpkg::intune {

Status buildIntuneWin(const std::string&) { return Error("not built yet"); }

}  // namespace veskalpkg::intune
