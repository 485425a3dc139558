// Wraps one package with buildIntuneWin and reports this process's peak resident
// memory, for dev/bench-intunewin.sh. The package is copied into the staging
// folder in blocks, so the peak must not grow with the package's size.

#include <sys/resource.h>

#include <cstdio>

#include "intune/intunewin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package.nupkg>\n", argv[0]);
        return 2;
    }
    if (auto r = veskalpkg::intune::buildIntuneWin(argv[1]); !r) {
        std::fprintf(stderr, "buildIntuneWin failed: %s\n", r.error().message().c_str());
        return 1;
    }
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        std::perror("getrusage");
        return 1;
    }
    // ru_maxrss is in KiB on Linux.
    std::printf("peak-rss-kib: %ld\n", usage.ru_maxrss);
    return 0;
}
