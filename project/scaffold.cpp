#include "project/scaffold.h"

namespace veskalpkg::project {

Status createNewProject(const std::string&) { return Error("not built yet"); }

}  // namespace veskalpkg::project
