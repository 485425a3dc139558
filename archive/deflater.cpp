/*
 * Turns one chunk per call into a piece of raw deflate data, and judges from two sizes whether
 * compressing paid off. The zlib state is set up by the first compress call and only reset by
 * later ones, so a piece depends on nothing but its own chunk and dictionary.
 */
#include "archive/deflater.h"

namespace veskalpkg::archive {

bool worthDeflating(std::uint64_t size, std::uint64_t deflatedSize) {
    // Strictly less: 1600 bytes must shrink below 1500. For size 0 the limit is 0, which no size
    // is below, so empty data needs no special case.
    return deflatedSize < size - size / 16;
}

ChunkDeflater::~ChunkDeflater() {
    if (started_) deflateEnd(&z_);
}

Result<size_t> ChunkDeflater::compress(std::string_view dictionary, std::string_view chunk,
                                       bool last, unsigned char* out) {
    if (chunk.size() > kChunkSize || dictionary.size() > kDictionarySize) {
        return Error("deflate: a chunk larger than the compressor takes");
    }
    if (!started_) {
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            return Error("deflate: cannot start the compressor");
        }
        // Set only after success, so the destructor ends only a stream that was started.
        started_ = true;
    } else if (deflateReset(&z_) != Z_OK) {
        return Error("deflate: cannot reset the compressor");
    }
    // Must follow the reset, which drops the previous chunk's dictionary.
    if (!dictionary.empty() &&
        deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK) {
        return Error("deflate: cannot set the dictionary");
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z_.avail_in = static_cast<uInt>(chunk.size());
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(kChunkOutputCapacity);
    const int status = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush is complete only when it left room over; the end, when deflate
    // says so.
    const bool complete = last ? status == Z_STREAM_END : status == Z_OK && z_.avail_out != 0;
    if (!complete || z_.avail_in != 0) return Error("deflate: compressor failed");
    return kChunkOutputCapacity - z_.avail_out;
}

}  // namespace veskalpkg::archive
