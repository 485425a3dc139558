#include "util/name_tally.h"

namespace veskalpkg {

namespace {

std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

}  // namespace

namespace {

// SipHash with `c` rounds per word and `d` rounds to finish, giving 64 bits or
// (with `wide`) 128.
template <int c, int d, bool wide>
Hash128 sipCore(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    if (wide) v1 ^= 0xee;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto word = [&](size_t at, size_t count) {
        std::uint64_t m = 0;
        for (size_t i = 0; i < count; ++i) {
            m |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
        }
        return m;
    };
    size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
        const std::uint64_t m = word(at, 8);
        v3 ^= m;
        for (int r = 0; r < c; ++r) round();
        v0 ^= m;
    }
    const std::uint64_t last =
        word(at, data.size() - at) | (static_cast<std::uint64_t>(data.size()) << 56);
    v3 ^= last;
    for (int r = 0; r < c; ++r) round();
    v0 ^= last;
    v2 ^= wide ? 0xee : 0xff;
    for (int r = 0; r < d; ++r) round();
    Hash128 out{v0 ^ v1 ^ v2 ^ v3, 0};
    if (wide) {
        v1 ^= 0xdd;
        for (int r = 0; r < d; ++r) round();
        out.high = v0 ^ v1 ^ v2 ^ v3;
    }
    return out;
}

}  // namespace

std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return sipCore<2, 4, false>(k0, k1, data).low;
}

Hash128 sipHash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return sipCore<2, 4, true>(k0, k1, data);
}

NameTally::NameTally(std::string_view key) {
    for (size_t i = 0; i < 2; ++i) {
        for (size_t j = 0; j < 8; ++j) {
            keys_[i] = (keys_[i] << 8) | static_cast<unsigned char>(key[i * 8 + j]);
        }
    }
}

void NameTally::add(std::string_view name) {
    ++count_;
    // One pass of SipHash-1-3 with its 128-bit output: the rounds that make it a
    // keyed pseudo-random function, at the cost of few more than one 64-bit hash
    // (a package may list hundreds of thousands of names).
    const Hash128 hash = sipCore<1, 3, true>(keys_[0], keys_[1], name);
    first_ += hash.low;
    second_ += hash.high;
}

bool NameTally::operator==(const NameTally& other) const {
    return count_ == other.count_ && first_ == other.first_ && second_ == other.second_;
}

}  // namespace veskalpkg
