#pragma once

// The compressor of both ways of making an archive (ZipWriter and
// ZipFolderReader): zlib's raw deflate (no zlib or gzip wrapper, as ZIP wants
// it), ended on every way out.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/fs.h"
#include "util/error.h"

namespace veskalpkg::archive {

// The size of the blocks in which an entry's data is read and compressed, so
// that memory use does not depend on the sizes of the files.
inline constexpr std::size_t kBlockSize = 1 << 20;

class Deflater {
  public:
    Deflater() = default;
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Stored entries never start one, so they cost no buffer. A compressor that
    // ran before is reset rather than made again.
    Result<void> start();

    // One call of the compressor: takes what it can of `in` (all of the rest of
    // the data with `last`) and writes up to `capacity` bytes to `out`. Returns
    // the bytes written; `ended` tells whether the stream is complete.
    Result<size_t> step(std::string_view& in, bool last, unsigned char* out, size_t capacity,
                        bool& ended);

    // The compressed size of `data` (all of it with `last`), the output dropped.
    Result<std::uint64_t> count(std::string_view data, bool last);

    // Whether `data` shrinks meaningfully when deflated: by a sixteenth or more.
    Result<bool> shrinks(std::string_view data);

    // Compresses `data` (all of it with `last`) and writes what is ready to `out`.
    Result<void> compress(std::string_view data, bool last, platform::OutputFile& out);

  private:
    z_stream z_{};
    bool started_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace veskalpkg::archive
