#include "archive/deflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::archive {
namespace {

// `data` compressed as one stream, as deflate would without chunks.
std::string oneStream(std::string_view data) {
    z_stream z{};
    EXPECT_EQ(
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The chunks of `data`, each compressed on its own by one of `deflaters` in
// turn, primed with the 32 KiB before it, joined.
std::string compressInChunks(std::string_view data, ChunkDeflater* deflaters, size_t count) {
    std::string joined;
    std::string out(kChunkOutputCapacity, '\0');
    for (size_t at = 0, i = 0;; at += kChunkSize, ++i) {
        const std::string_view chunk = data.substr(std::min(at, data.size()), kChunkSize);
        const std::string_view dictionary =
            at == 0 ? std::string_view() : data.substr(at - kDictionarySize, kDictionarySize);
        const bool last = chunk.size() < kChunkSize;
        auto n = deflaters[i % count].compress(dictionary, chunk, last,
                                               reinterpret_cast<unsigned char*>(out.data()));
        EXPECT_TRUE(n.ok()) << n.error().message();
        if (!n) return {};
        joined.append(out, 0, *n);
        if (last) return joined;
    }
}

// Chunks compressed on their own, by any compressor in any turn, join into one
// deflate stream of the whole data, the same bytes whichever compressor made
// which chunk: what makes compressing on many threads reproducible.
TEST(ChunkDeflater, ChunksJoinIntoOneStreamWhoeverCompressedThem) {
    std::string text;
    while (text.size() < 5 * kChunkSize + kChunkSize / 3) {
        text += "line " + std::to_string(text.size() % 9973) + " of a text\n";
    }
    const std::string random = testing::incompressibleBytes(2 * kChunkSize + 17);
    // Data that ends on a chunk's end gets an empty last chunk.
    const std::string whole = text.substr(0, 3 * kChunkSize);
    for (const std::string* data :
         std::initializer_list<const std::string*>{&text, &random, &whole}) {
        ChunkDeflater one[1];
        ChunkDeflater three[3];
        const std::string byOne = compressInChunks(*data, one, 1);
        EXPECT_EQ(compressInChunks(*data, three, 3), byOne);
        EXPECT_EQ(testing::inflateRaw(byOne), *data) << data->size();
    }
    // The dictionary reaches back across the boundaries: the chunks are hardly
    // larger than one stream of the whole.
    ChunkDeflater deflater[1];
    EXPECT_LE(compressInChunks(text, deflater, 1).size(), oneStream(text).size() * 101 / 100);
}

// The one rule of whether an entry is deflated: its first chunk must lose more
// than a sixteenth of its size.
TEST(WorthDeflating, MoreThanASixteenthSmaller) {
    const struct {
        std::uint64_t size, deflated;
        bool worth;
    } cases[] = {
        {1600, 1499, true},
        {1600, 1500, false},  // exactly a sixteenth
        {kChunkSize, kChunkSize - kChunkSize / 16 - 1, true},
        {kChunkSize, kChunkSize - kChunkSize / 16, false},
        {17, 15, true},
        {17, 16, false},
        {10, 2, true},
        {0, 2, false},  // nothing: stored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(worthDeflating(c.size, c.deflated), c.worth) << c.size << " " << c.deflated;
    }
}

}  // namespace
}  // namespace veskalpkg::archive
