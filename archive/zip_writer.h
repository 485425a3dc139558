#pragma once

// Writes ZIP archives as a stream: an entry's data is read and compressed in
// blocks, so memory use does not depend on the sizes of the files, and sizes and
// offsets of 4 GiB and more take the ZIP64 form. The archive is a seekable file:
// each local header is written before its data and completed afterwards, so no
// entry needs a data descriptor, which some readers of stored entries cannot
// follow. A folder's ZIP can also be read as it is made (ZipFolderReader), for
// a consumer that cannot seek.

#include <cstdint>
#include <functional>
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

// The CRC-32 of `data` following data whose CRC-32 is `crc` (0 before any data).
std::uint32_t crc32Update(std::uint32_t crc, std::string_view data);
// The CRC-32 of two pieces of data one after the other, from the CRC-32 of each
// and the length of the second, of any length (zlib's own takes a long, which
// is 32 bits on Windows).
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// Told the size of each block of file data read.
using ReadProgress = std::function<void(std::uint64_t bytes)>;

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

    // An entry stored as it is, whose data the caller writes in pieces: data made
    // while the archive is written. Its first `headSize` bytes are zeros until
    // `finish` gives them: a value known only once the rest is written, such as
    // a checksum of it. The caller also gives the CRC-32 of what it wrote after
    // the head (see crc32Update), so that it can take it on another thread. No
    // other entry may be added until this one is finished.
    class StoredEntry {
      public:
        Result<void> write(std::string_view data);
        Result<void> finish(std::string_view head, std::uint32_t crcAfterHead);

      private:
        friend class ZipWriter;
        StoredEntry(ZipWriter& writer, EntryRecord entry, std::uint64_t dataStart, size_t headSize)
            : writer_(&writer),
              entry_(std::move(entry)),
              dataStart_(dataStart),
              headSize_(headSize) {}

        ZipWriter* writer_;
        EntryRecord entry_;
        std::uint64_t dataStart_;
        size_t headSize_;
    };
    // `expectedSize` is the size the whole data is expected to have.
    Result<StoredEntry> beginStored(const std::string& name, std::uint64_t expectedSize,
                                    size_t headSize);

    // Where an entry's data comes from; the kinds are the writer's own.
    class Source;
    // The compressor and the read buffer, made once and reused for every entry:
    // setting them up anew for each of many small files would cost more than
    // compressing them.
    class Workspace;

  private:
    ZipWriter(platform::OutputFile out, std::string path, DosTime time);

    Result<void> addEntry(const std::string& name, Method method, DosTime time, Source& source);
    Result<EntryRecord> startEntry(const std::string& name, Method method, DosTime time,
                                   std::uint64_t expectedSize);
    Result<void> endEntry(EntryRecord entry, std::uint64_t dataStart);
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

// A ZIP of every file below a folder, named by their paths relative to it, in
// the order of a walk of the folder, made as it is read: for a consumer that
// takes the archive in one pass and cannot seek back (data encrypted as it is
// made), with no file of the archive's size written anywhere. An entry is
// deflated, or stored when its data does not shrink meaningfully (already
// compressed data, such as a package that is itself a ZIP of compressed entries:
// deflating it again costs much time and gains nothing), as its first block
// shows. Every local header is complete before its data, so each file is read
// twice: once when the reader is opened, for its CRC-32 and sizes (deflated to
// be measured where it compresses), and again when its data is read; a file
// whose second reading does not give what the first promised in size ends the
// reading with an error. Anything that is neither a directory nor a plain file
// (a link, a device) is refused.
class ZipFolderReader {
  public:
    // Reads every file the first time; `progress` hears of each block.
    static Result<ZipFolderReader> open(const std::string& folder, DosTime time,
                                        const ReadProgress& progress = nullptr);
    ZipFolderReader(ZipFolderReader&&) noexcept;
    ZipFolderReader& operator=(ZipFolderReader&&) = delete;
    ~ZipFolderReader();

    // The size of the whole archive.
    std::uint64_t size() const;
    // Fills `buffer` with the next bytes of the archive, as many as `capacity`
    // unless the archive ends first; 0 only at its end.
    Result<size_t> read(char* buffer, size_t capacity);

  private:
    struct State;
    explicit ZipFolderReader(std::unique_ptr<State> state);
    Result<size_t> readData(char* buffer, size_t capacity);
    std::unique_ptr<State> state_;
};

}  // namespace veskalpkg::archive
