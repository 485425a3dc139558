#pragma once

// Writes ZIP archives as a stream: an entry's data is read and compressed in
// chunks, on as many threads as asked (entry_pipeline.h), so memory use does
// not depend on the sizes or number of the files, and the bytes written do not
// depend on the number of threads. Sizes and offsets of 4 GiB and more take the
// ZIP64 form. The archive is a seekable file: each local header is written
// before its data and completed afterwards, so no entry needs a data
// descriptor, which some readers of stored entries cannot follow.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/zip_records.h"
#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::archive {

class ZipWriter {
    struct State;

  public:
    // Creates the archive at `path`, replacing a file there. Every entry gets the
    // timestamp `time`. Compresses on the caller's thread.
    static Result<ZipWriter> create(const std::string& path, DosTime time);
    // The same, for archives of any number of entries: the central directory
    // goes to a scratch file at `directorySpoolPath` as the entries are written,
    // so memory does not grow with their number. finish() removes the scratch
    // file; after a failure the caller does. Compresses on `threads` threads,
    // as compressionThreads (entry_pipeline.h) takes it.
    static Result<ZipWriter> create(const std::string& path, DosTime time,
                                    const std::string& directorySpoolPath, size_t threads);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) = delete;
    ~ZipWriter();

    // Adds the content of the file `sourcePath` as `name`, read in chunks. An
    // entry asked to be deflated is stored where its first chunk shows that
    // deflating does not pay (worthDeflating in deflater.h). The entry may still
    // be on its way when the call returns; entries are written in the order they
    // were added.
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
    // After finish(): the archive file's size and CRC-32, as a reader of the
    // whole file would find them, taken from what was written.
    FileCrc written() const;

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
        StoredEntry(State& writer, EntryRecord entry, size_t headSize)
            : writer_(&writer), entry_(std::move(entry)), headSize_(headSize) {}

        State* writer_;
        EntryRecord entry_;
        size_t headSize_;
    };
    // `expectedSize` is the size the whole data is expected to have. The entries
    // added before are written first.
    Result<StoredEntry> beginStored(const std::string& name, std::uint64_t expectedSize,
                                    size_t headSize);

  private:
    explicit ZipWriter(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace veskalpkg::archive
