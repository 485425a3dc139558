#pragma once

// The current directory of the test process and of the stand-in, which the tests
// compare with the one a child was started in. The packager itself never asks
// for it: its children simply inherit it.

#include <string>

#include "util/error.h"

namespace veskalpkg::testing {

Result<std::string> currentDirectory();

}  // namespace veskalpkg::testing
