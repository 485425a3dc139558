#pragma once
// The expected whole files of the tests, each kept once under tests/golden and
// compiled into the test binary.

#include <string>
#include <string_view>

namespace veskalpkg::testing {

// The bytes of tests/golden/<name>; a name without a file throws.
std::string golden(std::string_view name);

}  // namespace veskalpkg::testing
