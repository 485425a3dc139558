#include "archive/deflater.h"

namespace veskalpkg::archive {

Deflater::~Deflater() {
    if (started_) deflateEnd(&z_);
}

Result<void> Deflater::start() {
    if (started_) {
        if (deflateReset(&z_) != Z_OK) return Error("deflate: cannot reset the compressor");
        return {};
    }
    buffer_.reset(new unsigned char[kBlockSize]);
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return Error("deflate: cannot start the compressor");
    }
    started_ = true;
    return {};
}

Result<size_t> Deflater::step(std::string_view& in, bool last, unsigned char* out, size_t capacity,
                              bool& ended) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(capacity);
    const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) return Error("deflate: compressor failed");
    in.remove_prefix(in.size() - z_.avail_in);
    ended = status == Z_STREAM_END;
    return capacity - z_.avail_out;
}

Result<std::uint64_t> Deflater::count(std::string_view data, bool last) {
    std::uint64_t total = 0;
    for (;;) {
        bool ended = false;
        auto n = step(data, last, buffer_.get(), kBlockSize, ended);
        if (!n) return n.error();
        total += *n;
        // Without `last`, room left over means nothing more is ready.
        if (last ? ended : data.empty() && *n < kBlockSize) return total;
    }
}

Result<bool> Deflater::shrinks(std::string_view data) {
    const std::uint64_t limit = data.size() - data.size() / 16;
    std::uint64_t total = 0;
    // Once the output reaches the limit the answer is known.
    for (bool ended = false; !ended && total < limit;) {
        auto n = step(data, true, buffer_.get(), kBlockSize, ended);
        if (!n) return n.error();
        total += *n;
    }
    if (auto r = start(); !r) return r.error();
    return total < limit;
}

Result<void> Deflater::compress(std::string_view data, bool last, platform::OutputFile& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        z_.next_out = buffer_.get();
        z_.avail_out = static_cast<uInt>(kBlockSize);
        const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) return Error("deflate: compressor failed");
        const size_t ready = kBlockSize - z_.avail_out;
        if (ready > 0) {
            const auto* p = reinterpret_cast<const char*>(buffer_.get());
            if (auto r = out.write(std::string_view(p, ready)); !r) return r;
        }
        if (last ? status == Z_STREAM_END : z_.avail_out != 0) return {};
    }
}

}  // namespace veskalpkg::archive
