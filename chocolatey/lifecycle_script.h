#pragma once

#include <string>

namespace veskalpkg::chocolatey {

// A pre- or post-install script of the project as the hook generators copy it:
// its bare file name and its bytes exactly as stored.
struct LifecycleScript {
    std::string name;
    std::string bytes;
};

}  // namespace veskalpkg::chocolatey
