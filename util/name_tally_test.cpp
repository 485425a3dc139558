#include "util/name_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veskalpkg {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 ... 0f, messages 00 01 ...
// of 0, 8 (one whole word) and 15 bytes.
TEST(SipHash, GivesTheReferenceValues) {
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (char c = 0; c < 15; ++c) message += c;
    EXPECT_EQ(sipHash(k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(sipHash(k0, k1, std::string_view(message).substr(0, 8)), 0x93f5f5799a932462ULL);
    EXPECT_EQ(sipHash(k0, k1, message), 0xa129ca6149be45e5ULL);
    // The 128-bit output of the empty message: a3 81 7f 04 ba 25 a8 e6 6d f6 72 14 c7 55 02 93.
    const Hash128 wide = sipHash128(k0, k1, "");
    EXPECT_EQ(wide.low, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(wide.high, 0x930255c71472f66dULL);
}

NameTally tallyOf(const std::vector<std::string>& names) {
    NameTally tally(std::string(NameTally::kKeySize, '\x5a'));
    for (const std::string& name : names) tally.add(name);
    return tally;
}

// Equal for the same names as often in any order; different for a name
// changed, added, missing or held once more.
TEST(NameTally, EqualExactlyForTheSameMultiset) {
    const std::vector<std::string> names = {"tools/a.ps1", "payload/b.txt", "payload/c.txt",
                                            "payload/b.txt"};
    EXPECT_TRUE(tallyOf(names) ==
                tallyOf({"payload/b.txt", "payload/c.txt", "payload/b.txt", "tools/a.ps1"}));
    EXPECT_TRUE(tallyOf({}) == tallyOf({}));
    const std::vector<std::vector<std::string>> others = {
        {"tools/a.ps1", "payload/b.txt", "payload/C.txt", "payload/b.txt"},       // changed
        {"tools/a.ps1", "payload/b.txt", "payload/c.txt", "payload/b.txt", "x"},  // added
        {"tools/a.ps1", "payload/b.txt", "payload/c.txt"},                        // missing
        {"tools/a.ps1", "payload/b.txt", "payload/c.txt", "payload/c.txt"},       // c for b
        {"tools/a.ps1", "payload/b.txt", "payload/c.txt", "payload/b.txt", ""},   // an empty one
        {},
    };
    for (const auto& other : others) {
        EXPECT_FALSE(tallyOf(names) == tallyOf(other)) << other.size();
    }
}

// The key decides the hashes: the same names under another key give another
// tally, so the sums cannot be known in advance.
TEST(NameTally, TheKeyDecides) {
    NameTally a(std::string(NameTally::kKeySize, 'a'));
    NameTally b(std::string(NameTally::kKeySize, 'b'));
    a.add("payload/b.txt");
    b.add("payload/b.txt");
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace veskalpkg
