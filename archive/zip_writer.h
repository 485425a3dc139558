#pragma once

// Writes ZIP archives as a stream: an entry's data is read and compressed in
// blocks, so memory use does not depend on the sizes of the files, and sizes and
// offsets of 4 GiB and more take the ZIP64 form. The archive is a seekable file:
// each local header is written before its data and completed afterwards, so no
// entry needs a data descriptor, which some readers of stored entries cannot
// follow.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "util/error.h"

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

// The record layout. Values that do not fit the classic 32-bit and 16-bit fields
// are written as all-ones there and given in full in ZIP64 fields.
//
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

class ZipWriter {
  public:
    // Creates the archive at `path`, replacing a file there. Every entry gets the
    // timestamp `time`.
    static Result<ZipWriter> create(const std::string& path, DosTime time);
    // The same, for archives of any number of entries: the central directory
    // goes to a scratch file at `directorySpoolPath` as the entries are written,
    // so memory does not grow with their number. finish() removes the scratch
    // file; after a failure the caller does.
    static Result<ZipWriter> create(const std::string& path, DosTime time,
                                    const std::string& directorySpoolPath);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) = delete;
    ~ZipWriter();

    // Adds the content of the file `sourcePath` as `name`, read in blocks.
    Result<void> addFile(const std::string& name, const std::string& sourcePath, Method method);
    Result<void> addBytes(const std::string& name, std::string_view data, Method method);
    // The same with the entry's own timestamp; an open file is read from where
    // it stands.
    Result<void> addFile(const std::string& name, platform::InputFile file, Method method,
                         DosTime time);
    Result<void> addBytes(const std::string& name, std::string_view data, Method method,
                          DosTime time);
    // Writes the central directory and closes the file. Without it the file is
    // no archive.
    Result<void> finish();

    // Where an entry's data comes from; the kinds are the writer's own.
    class Source;
    // The compressor and the read buffer, made once and reused for every entry:
    // setting them up anew for each of many small files would cost more than
    // compressing them.
    class Workspace;

  private:
    ZipWriter(platform::OutputFile out, std::string path, DosTime time);

    Result<void> addEntry(const std::string& name, Method method, DosTime time, Source& source);
    Result<void> recordEntry(EntryRecord entry);

    platform::OutputFile out_;
    std::string path_;
    DosTime time_;
    std::vector<EntryRecord> entries_;
    std::unique_ptr<Workspace> workspace_;
    // With a spool: the central directory written so far, its size and the
    // number of its entries, and headers not yet written to the spool.
    struct Spool {
        platform::OutputFile file;
        std::string path;
        std::string pending;
        std::uint64_t size = 0;
        std::uint64_t entries = 0;
    };
    std::optional<Spool> spool_;
};

// Writes a ZIP of every file below `folder`, deflated, named by their paths
// relative to it, in the order of a walk of the folder. Anything that is neither
// a directory nor a plain file (a link, a device) is refused.
Result<void> zipFolder(const std::string& folder, const std::string& zipPath, DosTime time);

}  // namespace veskalpkg::archive
