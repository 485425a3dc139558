#include <cstdio>
#include <exception>

#include "driver/driver.h"
#include "platform/env.h"

namespace {

int run(int argc, char** argv) {
    try {
        return veskalpkg::driver::veskalpkgMain(
            veskalpkg::platform::commandLineArguments(argc, argv));
    } catch (const std::exception& e) {
        // Operations report failures as error values; this is only reached when
        // memory runs out or a library throws unexpectedly.
        std::fprintf(stderr, "veskalpkg: %s\n", e.what());
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// Built with -municode: commandLineArguments reads the wide arguments itself.
int wmain(int argc, wchar_t**) { return run(argc, nullptr); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
