#pragma once

// The compression of both ways of making an archive (ZipWriter and
// ZipStreamReader): zlib's raw deflate (no zlib or gzip wrapper, as ZIP wants
// it), applied to fixed-size chunks of an entry's data, each on its own, so
// that the chunks of one large file can be compressed on several cores at once
// and the result is the same bytes whichever core compressed which chunk.
//
// A chunk is primed with the 32 KiB before it as its dictionary (so a match may
// reach back across the boundary, as in one stream) and ended with a sync
// flush, which ends it on a byte boundary without ending the stream; the last
// chunk ends the stream. The pieces joined in order are one valid deflate
// stream.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::archive {

// The chunks an entry's data is read and compressed in: large enough that a
// chunk's share of the dictionary and the flush costs nothing worth counting,
// small enough that a few per core in flight are a small amount of memory.
inline constexpr std::size_t kChunkSize = 128 << 10;
// What deflate can refer back to: the dictionary a chunk is primed with.
inline constexpr std::size_t kDictionarySize = 32 << 10;
// Room for a compressed chunk: deflate grows data that does not compress by a
// few bytes per block, and the flush adds a few more.
inline constexpr std::size_t kChunkOutputCapacity = kChunkSize + kChunkSize / 64 + 256;

// Whether an entry is deflated or stored, judged on its first chunk (all of its
// data, when it is shorter): deflated when that chunk, deflated, loses more
// than a sixteenth of its size. Already compressed data (an installer, a
// package, an archive) gains nothing and costs much time to deflate; a file's
// first chunk tells which kind it is. Empty data is stored.
bool worthDeflating(std::uint64_t size, std::uint64_t deflatedSize);

// A compressor of chunks, kept by one thread and reused for chunk after chunk,
// since setting one up costs more than compressing a small file.
class ChunkDeflater {
  public:
    ChunkDeflater() = default;
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Compresses `chunk` as one piece of a stream, primed with `dictionary` (empty
    // for the first chunk) and ended with a sync flush, or with the end of the
    // stream for the `last` chunk. Writes at most kChunkOutputCapacity bytes to
    // `out` (a chunk is at most kChunkSize) and returns how many.
    Result<size_t> compress(std::string_view dictionary, std::string_view chunk, bool last,
                            unsigned char* out);

  private:
    z_stream z_{};
    bool started_ = false;
};

}  // namespace veskalpkg::archive
