/*
 * Reads files block by block and creates new entries under random names. workFileName and
 * uniqueDirectoryName only describe the form of a name and touch no disk. createAtFreshName draws
 * the numbers and leaves the creation to its callback, which decides whether a name was free.
 */
#include "platform/fs.h"

#include <random>

#include "platform/fresh_name.h"
#include "util/paths.h"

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
        // The end of the file is tested first, so `consume` never sees an empty block; stopping
        // early counts as success.
        if (*n == 0 || !consume(std::string_view(buffer, *n))) return {};
    }
}

FreshName workFileName(const std::string& path) {
    return {dirName(path), ".veskalpkg-", ".tmp", 1000000000ULL, 100,
            "open " + path + ": no free name for a new file beside it"};
}

FreshName uniqueDirectoryName(const std::string& parent, std::string_view prefix) {
    return {parent, std::string(prefix), "", 4294967296ULL, 10000,
            "mkdir " + joinPath({parent, std::string(prefix) + "*"}) + ": too many names taken"};
}

Result<std::string> createAtFreshName(
    const FreshName& name, const std::function<Result<bool>(const std::string& path)>& create) {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < name.attempts; ++attempt) {
        const std::string path = joinPath(
            {name.folder, name.prefix + std::to_string(rng() % name.range) + name.suffix});
        // `create` must itself refuse an existing entry, since nothing here checks; an error ends
        // the search at once.
        auto made = create(path);
        if (!made) return made.error();
        if (*made) return path;
    }
    return Error(name.exhausted);
}

}  // namespace veskalpkg::platform
