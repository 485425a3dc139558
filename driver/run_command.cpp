/*
 * Answers every call with an error, whatever the arguments, and starts nothing.
 */
#include "driver/run_command.h"

namespace veskalpkg::driver {

Status runCommand(const std::string&, const std::vector<std::string>&) { return Error("not built yet"); }

}  // namespace veskalpkg::driver
