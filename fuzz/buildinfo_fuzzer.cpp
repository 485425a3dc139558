// Feeds arbitrary bytes to the build-description reader: whatever the input, it
// must return a record or an error, within bounded time and memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "project/buildinfo.h"
#include "project/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto info = veskalpkg::project::parseBuildInfo(bytes);
    if (info.ok()) {
        // Touch the version rules and the checks too: every text the reader yields
        // is valid input to them.
        (void)veskalpkg::project::parseVersion(info->Product.Version);
        for (const auto& dependency : info->Product.Dependencies) {
            (void)veskalpkg::project::parseVersionRange(dependency.Versions);
        }
        (void)veskalpkg::project::checkBuildInfo(*info);
    } else {
        (void)info.error().message();
    }
    return 0;
}
