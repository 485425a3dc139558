#pragma once

// The records of a ZIP archive as bytes: the MS-DOS timestamps of its entries,
// their CRC-32, the local and central directory headers and the end records.
// Values that do not fit the classic 32-bit and 16-bit fields are written as
// all-ones there and given in full in ZIP64 fields. Both ways of making an
// archive (ZipWriter and ZipStreamReader) and the stand-in's packages are made
// of these records.

#include <cstdint>
#include <string>
#include <string_view>

namespace veskalpkg::archive {

enum class Method : std::uint16_t { stored = 0, deflated = 8 };

// The MS-DOS date and time ZIP stamps entries with: local time, two-second steps,
// years 1980 to 2107 (earlier and later ones are held at the ends).
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
DosTime dosTime(int year, int month, int day, int hour, int minute, int second);
DosTime dosTimeNow();
// A moment given in seconds since 1970-01-01 UTC, as the local clock shows it (as
// file times are stamped) or as UTC (the same stamp on every machine).
enum class Clock { local, utc };
DosTime dosTimeAt(std::int64_t secondsSinceEpoch, Clock clock);

// One entry as the archive's records describe it.
struct EntryRecord {
    std::string name;  // relative, with forward slashes
    Method method = Method::stored;
    DosTime time;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    // The local header holds the sizes in a ZIP64 field. Decided before the data
    // is written, since the header's length cannot change afterwards.
    bool zip64 = false;
};

// A file's size and CRC-32: what an entry that stores it records.
struct FileCrc {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// Whether an entry whose data is expected to be `size` bytes gets a ZIP64 local
// header: with room for deflate's growth on data that does not compress.
bool needsZip64(std::uint64_t size);
std::string localHeader(const EntryRecord& entry);
std::string centralDirectoryHeader(const EntryRecord& entry);
// The end records for a central directory of `entryCount` entries at `offset`,
// `size` bytes long; with the ZIP64 end record and its locator first where a
// value needs them.
std::string endOfCentralDirectory(std::uint64_t entryCount, std::uint64_t offset,
                                  std::uint64_t size);

// The CRC-32 of `data` following data whose CRC-32 is `crc` (0 before any data).
std::uint32_t crc32Update(std::uint32_t crc, std::string_view data);
// The CRC-32 of two pieces of data one after the other, from the CRC-32 of each
// and the length of the second, of any length (zlib's own takes a long, which
// is 32 bits on Windows).
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

}  // namespace veskalpkg::archive
