/*
 * Checks the streaming hash, MAC and cipher against published answers, and the random source for
 * length and repetition. Each known-answer test runs its cases through splits, so the same input
 * is fed to a new object in several ways and must give the same hex result every time. That ties
 * the expected value to the bytes alone and not to how callers cut them up.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace veskalpkg::platform::crypto {
namespace {

using testing::fromHex;

std::string toHex(std::string_view bytes) {
    // Lower-case digits, to match the expected strings. The loop variable is unsigned so that a
    // byte such as 0xaf gives the indexes 10 and 15; as a negative char it would index outside the
    // table.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The same data handed over whole, byte by byte, and in pieces that straddle the
// 16- and 64-byte block boundaries of AES and SHA-256.
std::vector<std::vector<std::string_view>> splits(std::string_view data) {
    // The views point into the caller's data, which must outlive the result. Empty data still
    // gives six ways, each holding just an empty piece.
    std::vector<std::vector<std::string_view>> out;
    out.push_back({data});
    for (size_t piece : {size_t{1}, size_t{7}, size_t{17}, size_t{63}, size_t{65}}) {
        std::vector<std::string_view> pieces;
        // substr cuts the last piece short: 20 bytes in sevens give 7, 7 and 6.
        for (size_t i = 0; i < data.size(); i += piece) pieces.push_back(data.substr(i, piece));
        pieces.push_back({});  // an empty piece changes nothing
        out.push_back(pieces);
    }
    return out;
}

// `digest` is the expected value in hex, compared with toHex's output.
struct HashCase {
    std::string data;
    std::string digest;
};

// FIPS 180-2's examples.
TEST(Sha256, KnownAnswers) {
    const HashCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const HashCase& c : cases) {
        for (const auto& pieces : splits(c.data)) {
            // For the million-byte case this drops the pieces of 1 and also those of 7, which
            // number 142,859 with the empty one. The pieces of 17 come to 58,825 and still run, as
            // do the larger ones.
            if (c.data.size() > 1000 && pieces.size() > 100000) continue;  // byte by byte: slow
            // finish ends an object's use, so every way of splitting needs a new one.
            auto sha = Sha256::create();
            ASSERT_TRUE(sha.ok()) << sha.error().message();
            for (std::string_view piece : pieces) ASSERT_TRUE(sha->update(piece).ok());
            auto digest = sha->finish();
            ASSERT_TRUE(digest.ok()) << digest.error().message();
            EXPECT_EQ(toHex(*digest), c.digest) << c.data.size() << " bytes in " << pieces.size();
        }
    }
}

struct HmacCase {
    std::string key;
    std::string data;
    std::string mac;
};

// RFC 4231's test cases 1, 2, 4 and 6 (a key longer than the block is hashed first).
TEST(HmacSha256, KnownAnswers) {
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const HmacCase& c : cases) {
        for (const auto& pieces : splits(c.data)) {
            // The key is given whole each time; only the data is split.
            auto hmac = HmacSha256::create(c.key);
            ASSERT_TRUE(hmac.ok()) << hmac.error().message();
            for (std::string_view piece : pieces) ASSERT_TRUE(hmac->update(piece).ok());
            auto mac = hmac->finish();
            ASSERT_TRUE(mac.ok()) << mac.error().message();
            EXPECT_EQ(toHex(*mac), c.mac) << c.data << " in " << pieces.size();
        }
    }
}

struct AesCase {
    std::string plaintext;
    std::string ciphertext;
};

// NIST SP 800-38A F.2.5 (CBC-AES256.Encrypt), whose four blocks then take a whole
// block of PKCS#7 padding; a tail of 4 bytes gets 12 bytes of padding; nothing at
// all is one block of padding.
TEST(Aes256Cbc, KnownAnswersWithPadding) {
    const std::string key =
        fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    // Four blocks, 64 bytes, so the expected ciphertext is 80 bytes with the padding block. The
    // second case takes the first 20 bytes, and its ciphertext therefore starts with the same
    // block as the first.
    const std::string nist = fromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const AesCase cases[] = {
        {nist,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"
         "3f461796d6b0d6b2e0c2a72b4d80e644"},
        {nist.substr(0, 20), "f58c4c04d6e5f1ba779eabfb5f7bfbd684354e280bfa27ef071b563dc89d0364"},
        {"", "7e9248e5d829ca7593f0c549db2f5b8c"},
    };
    for (const AesCase& c : cases) {
        for (const auto& pieces : splits(c.plaintext)) {
            auto aes = Aes256CbcEncryptor::create(key, iv);
            ASSERT_TRUE(aes.ok()) << aes.error().message();
            // Shared by all updates and finish, which append to it. For 20 bytes in sevens it
            // holds 0, 0 and then 16 bytes, and 32 after finish.
            std::string out;
            for (std::string_view piece : pieces) {
                ASSERT_TRUE(aes->update(piece, out).ok());
                // Only whole blocks come out before the end.
                EXPECT_EQ(out.size() % kAesBlockSize, 0u);
            }
            ASSERT_TRUE(aes->finish(out).ok());
            EXPECT_EQ(toHex(out), c.ciphertext)
                << c.plaintext.size() << " bytes in " << pieces.size();
        }
    }
}

TEST(Aes256Cbc, RefusesKeysAndIvsOfTheWrongLength) {
    const std::string key(32, 'k');
    const std::string iv(16, 'i');
    // Only one argument is wrong at a time, a key of 31 bytes and then an IV of 17, so each length
    // check is shown to work by itself.
    EXPECT_FALSE(Aes256CbcEncryptor::create(key.substr(1), iv).ok());
    EXPECT_FALSE(Aes256CbcEncryptor::create(key, iv + "x").ok());
}

TEST(RandomBytes, GivesTheCountAskedForAndNeverTheSameTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = randomBytes(32);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message();
        EXPECT_EQ(bytes->size(), 32u);
        // The set drops duplicates, so a size of 8 at the end means that all eight results
        // differed. With 32 random bytes each, a repeat by chance is out of the question in
        // practice.
        seen.insert(*bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
    // Asking for nothing is a success with an empty string, not an error.
    auto none = randomBytes(0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace veskalpkg::platform::crypto
