#pragma once

// A multiset of names held as a count and two sums of keyed hashes, so that two
// long lists can be compared without holding either: two lists give the same
// tally when they hold the same names as often, whatever their order, and with
// odds of 2^-128 otherwise. The key must be secret and fresh (random bytes from
// the platform): without it nobody can choose names whose hashes add up to those
// of other names.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskalpkg {

// SipHash-2-4 of `data` under the 128-bit key whose two halves, read as
// little-endian words, are k0 and k1.
std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// The same with SipHash's 128-bit output: its two little-endian words.
struct Hash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
Hash128 sipHash128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

class NameTally {
  public:
    static constexpr std::size_t kKeySize = 16;

    // `key` holds kKeySize bytes; both tallies of a comparison take the same key.
    explicit NameTally(std::string_view key);

    void add(std::string_view name);
    bool operator==(const NameTally& other) const;

  private:
    std::uint64_t keys_[2] = {};
    std::uint64_t count_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
};

}  // namespace veskalpkg
