#include "platform/fs.h"

// File operations that need nothing of the system beyond what fs.h offers.

namespace veskalpkg::platform {

Result<void> readFileBlocks(const std::string& path,
                            const std::function<bool(std::string_view block)>& consume) {
    auto file = InputFile::open(path);
    if (!file) return file.error();
    char buffer[65536];
    for (;;) {
        const auto n = file->read(buffer, sizeof buffer);
        if (!n) return n.error();
        if (*n == 0 || !consume(std::string_view(buffer, *n))) return {};
    }
}

}  // namespace veskalpkg::platform
