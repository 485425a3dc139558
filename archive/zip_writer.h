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

#include "archive/zip_records.h"
#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::archive {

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

}  // namespace veskalpkg::archive
