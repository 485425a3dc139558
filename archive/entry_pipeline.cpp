#include "archive/entry_pipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veskalpkg::archive {

namespace {

constexpr size_t kSmallChunk = 2048;

}  // namespace

size_t compressionThreads(size_t requested) {
    return requested != 0 ? requested : platform::processorCount();
}

// One chunk of an entry's data, from its reading until the sink has it. Its
// buffers are made once and reused for chunk after chunk.
struct EntryPipeline::Chunk {
    // The dictionary, then the chunk: compressing needs both side by side with
    // nothing else.
    std::unique_ptr<char[]> input{new char[kDictionarySize + kChunkSize]};
    std::unique_ptr<unsigned char[]> output;  // made at the first chunk deflated here
    size_t dictionarySize = 0;
    size_t size = 0;
    bool first = false;
    bool last = false;
    bool deflate = false;  // compressed, or only checksummed
    Pending* entry = nullptr;

    // Set by the job.
    std::uint32_t crc = 0;
    size_t outputSize = 0;
    std::uint32_t outputCrc = 0;

    std::uint64_t ticket = 0;
    bool jobEnded = false;

    char* data() const { return input.get() + kDictionarySize; }
    std::string_view chunk() const { return {input.get() + kDictionarySize, size}; }
    std::string_view dictionary() const {
        return {input.get() + kDictionarySize - dictionarySize, dictionarySize};
    }
    std::string_view compressed() const {
        return {reinterpret_cast<const char*>(output.get()), outputSize};
    }
};

// An entry whose data is on its way.
struct EntryPipeline::Pending {
    EntryRecord record;
    bool decided = false;  // whether the method is final
    std::optional<std::uint32_t> knownCrc;
    std::uint64_t expectedSize = 0;
    bool readWhole = true;  // false: stored, known, read no further than its first chunk
};

EntryPipeline::EntryPipeline(EntrySink& sink, size_t threads)
    : sink_(sink), ring_(2 * compressionThreads(threads) + 2), pool_(compressionThreads(threads)) {
    // One for each thread of the pool, and the last for the caller's.
    deflaters_ = std::vector<ChunkDeflater>(pool_.workers() + (pool_.onCallersThread() ? 0 : 1));
}

EntryPipeline::~EntryPipeline() = default;

// The chunk to read into next: the oldest one in flight is handed out first
// when all are.
EntryPipeline::Chunk& EntryPipeline::nextChunk() {
    const size_t index = (oldest_ + inFlight_) % ring_.size();
    if (!ring_[index]) ring_[index] = std::make_unique<Chunk>();
    return *ring_[index];
}

Result<void> EntryPipeline::compress(Chunk& chunk, ChunkDeflater& deflater) {
    chunk.crc = crc32Update(0, chunk.chunk());
    if (!chunk.deflate) return {};
    auto n = deflater.compress(chunk.dictionary(), chunk.chunk(), chunk.last, chunk.output.get());
    if (!n) return n.error();
    chunk.outputSize = *n;
    chunk.outputCrc = crc32Update(0, chunk.compressed());
    return {};
}

Result<void> EntryPipeline::submit(Chunk& chunk) {
    if (chunk.deflate && !chunk.output) chunk.output.reset(new unsigned char[kChunkOutputCapacity]);
    ++inFlight_;
    // Handing a few bytes (an empty file, a tiny one) to another thread costs
    // more than compressing them.
    if (chunk.size < kSmallChunk) {
        chunk.jobEnded = true;
        return compress(chunk, deflaters_.back());
    }
    chunk.jobEnded = false;
    chunk.ticket =
        pool_.submit([this, &chunk](size_t worker) { return compress(chunk, deflaters_[worker]); });
    return {};
}

Result<void> EntryPipeline::finishJob(Chunk& chunk) {
    if (chunk.jobEnded) return {};
    chunk.jobEnded = true;
    return pool_.wait(chunk.ticket);
}

Result<void> EntryPipeline::add(EntryRecord entry, EntrySource& source,
                                std::optional<std::uint32_t> knownCrc) {
    pending_.push_back(Pending{std::move(entry), false, knownCrc, source.expectedSize(), true});
    Pending& pending = pending_.back();
    if (pending.record.method == Method::stored) pending.decided = true;
    const Chunk* previous = nullptr;
    for (bool first = true;; first = false) {
        if (inFlight_ == ring_.size()) TRY(handOutOldest());
        Chunk& chunk = nextChunk();
        chunk.entry = &pending;
        chunk.first = first;
        chunk.dictionarySize = 0;
        if (previous) {
            // Every chunk but the last is whole, and a whole one is longer than the
            // dictionary.
            chunk.dictionarySize = kDictionarySize;
            std::memcpy(chunk.input.get(), previous->data() + kChunkSize - kDictionarySize,
                        kDictionarySize);
        }
        chunk.size = 0;
        while (chunk.size < kChunkSize) {
            auto n = source.read(chunk.data() + chunk.size, kChunkSize - chunk.size);
            if (!n) return n.error();
            if (*n == 0) break;
            chunk.size += *n;
        }
        // Data that ends on a chunk's end gets an empty last chunk: the end is seen
        // only when reading goes on.
        chunk.last = chunk.size < kChunkSize;
        chunk.deflate = pending.record.method == Method::deflated;
        TRY(submit(chunk));
        if (chunk.last) return {};
        if (first && !pending.decided) {
            // The rest of the entry is compressed or not as its first chunk says.
            TRY(finishJob(chunk));
            if (!worthDeflating(chunk.size, chunk.outputSize)) {
                pending.record.method = Method::stored;
            }
            pending.decided = true;
        }
        if (first && pending.record.method == Method::stored && pending.knownCrc) {
            pending.readWhole = false;
            return {};
        }
        previous = &chunk;
    }
}

Result<void> EntryPipeline::handOutOldest() {
    Chunk& chunk = *ring_[oldest_];
    TRY(finishJob(chunk));
    Pending& pending = *chunk.entry;
    EntryRecord& record = pending.record;
    if (chunk.first) {
        if (!pending.decided && !worthDeflating(chunk.size, chunk.outputSize)) {
            record.method = Method::stored;
        }
        pending.decided = true;
        TRY(sink_.begin(record));
    }
    if (pending.readWhole) {
        const bool deflated = record.method == Method::deflated;
        const std::string_view data = deflated ? chunk.compressed() : chunk.chunk();
        if (!data.empty()) TRY(sink_.write(data, deflated ? chunk.outputCrc : chunk.crc));
        record.crc32 = crc32Combine(record.crc32, chunk.crc, chunk.size);
        record.uncompressedSize += chunk.size;
        record.compressedSize += data.size();
    }
    oldest_ = (oldest_ + 1) % ring_.size();
    --inFlight_;
    if (chunk.last || !pending.readWhole) {
        if (!pending.readWhole) {
            record.crc32 = *pending.knownCrc;
            record.uncompressedSize = record.compressedSize = pending.expectedSize;
        }
        TRY(sink_.end(record));
        pending_.pop_front();
    }
    return {};
}

Result<void> EntryPipeline::flush() {
    while (inFlight_ > 0) TRY(handOutOldest());
    return {};
}

}  // namespace veskalpkg::archive
