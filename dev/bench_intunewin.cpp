// Wraps one package with buildIntuneWin and reports this process's peak resident
// memory, for dev/bench-intunewin.sh. The package is copied into the staging
// folder in blocks, and the built-in writer compresses, encrypts and archives it
// in blocks, so the peak must not grow with the package's size.
//
// Usage: veskalpkg_bench_intunewin [--builtin] <package.nupkg>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "intune/intunewin.h"

int main(int argc, char** argv) {
    using veskalpkg::project::Wrapper;
    const bool builtin = argc == 3 && std::strcmp(argv[1], "--builtin") == 0;
    if (argc != 2 && !builtin) {
        std::fprintf(stderr, "usage: %s [--builtin] <package.nupkg>\n", argv[0]);
        return 2;
    }
    // The wrap of a build of that package: its .intunewin beside it.
    veskalpkg::project::BuildPlan plan;
    plan.wrapper = builtin ? Wrapper::builtin : Wrapper::intuneWinAppUtil;
    plan.paths.package = argv[argc - 1];
    const size_t dot = plan.paths.package.rfind('.');
    plan.paths.intunewin = plan.paths.package.substr(0, dot) + ".intunewin";
    const auto tool = veskalpkg::intune::findWrapperTool(plan);
    if (!tool) {
        std::fprintf(stderr, "%s\n", tool.error().message().c_str());
        return 1;
    }
    if (auto r = veskalpkg::intune::buildIntuneWin(plan, *tool, nullptr); !r) {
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
