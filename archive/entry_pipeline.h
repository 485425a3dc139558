#pragma once

// The data of archive entries on their way from where they are read to where
// they are written, compressed on every core: an entry's data is read in
// chunks (deflater.h), each chunk is compressed (or, for a stored entry, only
// checksummed) by a pool of threads, and the results reach the sink in the
// order the entries were added, chunk after chunk. Small files are so
// compressed side by side and a large one in pieces.
//
// The bytes handed out depend only on the data, never on the number of threads
// or on which thread took which chunk: every chunk is compressed on its own,
// primed with the 32 KiB before it. Memory is a fixed number of chunks in
// flight, a few per thread, whatever the sizes and number of the entries.
// Reading stays on the caller's thread, so an interrupt ends the work at the
// next block read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/deflater.h"
#include "archive/zip_records.h"
#include "platform/worker.h"
#include "util/error.h"

namespace veskalpkg::archive {

// The number of threads that compress: `requested`, or one per processor the
// process may run on when that is 0.
size_t compressionThreads(size_t requested);

// Where an entry's data comes from.
class EntrySource {
  public:
    virtual ~EntrySource() = default;
    // The size the data is expected to have, such as a file's size when it was
    // opened.
    virtual std::uint64_t expectedSize() const = 0;
    // Reads the next bytes into `buffer`: `capacity` of them unless the data ends
    // first; 0 only at its end.
    virtual Result<size_t> read(char* buffer, size_t capacity) = 0;
};

// Takes the entries' data, entry after entry in the order they were added.
class EntrySink {
  public:
    virtual ~EntrySink() = default;
    // Before the entry's first data: its record, with the method it is written
    // with; the CRC-32 and sizes are not known yet.
    virtual Result<void> begin(const EntryRecord& entry) = 0;
    // The next bytes of the entry's data as the archive holds them (compressed
    // or not), with their CRC-32.
    virtual Result<void> write(std::string_view data, std::uint32_t crc) = 0;
    // After the entry's last data: its record, complete.
    virtual Result<void> end(const EntryRecord& entry) = 0;
};

class EntryPipeline {
  public:
    // `threads` as compressionThreads takes it.
    EntryPipeline(EntrySink& sink, size_t threads);
    ~EntryPipeline();
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    // Reads all of `source` as the data of `entry`, whose name, time and method
    // are given: a deflated entry is stored instead where worthDeflating says
    // so. When the caller knows the CRC-32 of the source's data (it has just
    // written it), a stored entry is read no further than its first chunk, and
    // the sink gets no data for it: its size is the source's expected size.
    // Returns once the source is read; what is still on its way reaches the
    // sink while later entries are added, or at flush().
    Result<void> add(EntryRecord entry, EntrySource& source,
                     std::optional<std::uint32_t> knownCrc = std::nullopt);
    // Hands everything still on its way to the sink.
    Result<void> flush();

  private:
    struct Chunk;
    struct Pending;

    Chunk& nextChunk();
    Result<void> compress(Chunk& chunk, ChunkDeflater& deflater);
    Result<void> submit(Chunk& chunk);
    Result<void> finishJob(Chunk& chunk);
    Result<void> handOutOldest();

    EntrySink& sink_;
    // Declared before the pool, which ends first: its running jobs use them.
    std::vector<std::unique_ptr<Chunk>> ring_;
    size_t oldest_ = 0;
    size_t inFlight_ = 0;
    std::deque<Pending> pending_;  // the entries whose data is on its way
    std::vector<ChunkDeflater> deflaters_;
    platform::WorkerPool pool_;
};

}  // namespace veskalpkg::archive
