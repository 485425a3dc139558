#pragma once

#include <string>
#include <vector>

namespace veskalpkg::driver {

// Runs the packager on the full argument list (the invocation name first) and
// returns the exit status. Fatal failures end the process with status 1 from
// inside, as the command-line parser does with status 2.
int veskalpkgMain(const std::vector<std::string>& argv);

}  // namespace veskalpkg::driver
