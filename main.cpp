#include "driver/driver.h"
#include "platform/env.h"

#ifdef _WIN32
// Built with -municode: the arguments arrive as UTF-16 and are converted to UTF-8
// by commandLineArguments, which reads the wide command line itself.
int wmain(int argc, wchar_t**) {
    return veskalpkg::driver::veskalpkgMain(veskalpkg::platform::commandLineArguments(argc, nullptr));
}
#else
int main(int argc, char** argv) {
    return veskalpkg::driver::veskalpkgMain(veskalpkg::platform::commandLineArguments(argc, argv));
}
#endif
