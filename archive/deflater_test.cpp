#include "archive/deflater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "tests/testutil.h"

namespace veskalpkg::archive {
namespace {

using testing::TempDir;

// The compressed size of `data` as count() gives it when fed in pieces of `piece`.
std::uint64_t countInPieces(Deflater& deflater, std::string_view data, size_t piece) {
    EXPECT_TRUE(deflater.start().ok());
    std::uint64_t total = 0;
    for (;;) {
        const std::string_view block = data.substr(0, piece);
        data.remove_prefix(block.size());
        auto n = deflater.count(block, block.empty());
        EXPECT_TRUE(n.ok()) << n.error().message();
        total += *n;
        if (block.empty()) return total;
    }
}

// A folder's ZIP promises the sizes that counting found and later hands out
// what the compressor writes, fed in other pieces: the two must agree, for one
// compressor reused entry after entry.
TEST(Deflater, CountsWhatItWritesInAnyPieces) {
    TempDir t;
    std::string text;
    while (text.size() < kBlockSize + kBlockSize / 2)
        text += "line " + std::to_string(text.size()) + "\n";
    const std::string packed = testing::incompressibleBytes(kBlockSize + 5);
    Deflater deflater;
    for (const std::string& data : {text, packed, std::string()}) {
        const std::uint64_t counted = countInPieces(deflater, data, kBlockSize);
        EXPECT_EQ(countInPieces(deflater, data, 7777), counted);

        ASSERT_TRUE(deflater.start().ok());
        auto out = platform::OutputFile::create(t / "out");
        ASSERT_TRUE(out.ok()) << out.error().message();
        const size_t half = data.size() / 2;
        ASSERT_TRUE(deflater.compress(std::string_view(data).substr(0, half), false, *out).ok());
        ASSERT_TRUE(deflater.compress(std::string_view(data).substr(half), true, *out).ok());
        ASSERT_TRUE(out->close().ok());
        EXPECT_EQ(testing::readFile(t / "out").size(), counted) << data.size();
    }
}

// Data that does not lose a sixteenth of its size is stored: compressed data,
// and nothing at all.
TEST(Deflater, ShrinksTellsWhatIsWorthDeflating) {
    Deflater deflater;
    ASSERT_TRUE(deflater.start().ok());
    const struct {
        std::string data;
        bool shrinks;
    } cases[] = {
        {std::string(100000, 'a'), true},
        {testing::incompressibleBytes(100000), false},
        {"", false},
        {"tiny", false},
    };
    for (const auto& c : cases) {
        auto r = deflater.shrinks(c.data);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, c.shrinks) << c.data.size();
    }
}

}  // namespace
}  // namespace veskalpkg::archive
