#pragma once

// A reader of the small archives the tests make, independent of the writer's
// code: it reads the end record, the central directory, and through it each local
// header and its data, checks that both headers agree and that the data matches
// its CRC-32 and size, and inflates deflated entries. It knows no ZIP64 and fails
// the test on anything it does not expect.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskalpkg::testing {

struct ReadEntry {
    std::string name;
    std::string data;          // as stored, inflated when deflated
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    // As both headers give them (the reader checks that they agree).
    std::uint16_t flags = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
};

std::vector<ReadEntry> readArchive(const std::string& zip);

// The data of a raw deflate stream (as ZIP holds it); fails the test unless
// `data` is one whole stream and nothing after it.
std::string inflateRaw(std::string_view data);

// The data of the entry `name` of the archive in the file at `path`; fails the
// test (and returns "") when there is no such entry.
std::string archiveEntry(const std::string& path, const std::string& name);

}  // namespace veskalpkg::testing
