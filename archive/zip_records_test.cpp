/*
 * Checks the ZIP record builders byte for byte, along with DOS time packing, the ZIP64 threshold
 * and CRC-32 combination. The layout test feeds hand-made records to the header functions and
 * compares the bytes with hex written in little-endian field order. The CRC-32 test compares
 * combined values with directly computed ones, then, for lengths of several GiB, with a regrouped
 * combination and, outside Windows, with zlib. The tests share only the constant kTime and depend
 * on no order among themselves.
 */
#include "archive/zip_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/testutil.h"

namespace veskalpkg::archive {
namespace {

using testing::fromHex;

// 2024-05-17 12:30:44: date 0x58B1, time 0x63D6.
const DosTime kTime = dosTime(2024, 5, 17, 12, 30, 44);

// A date packs as (year - 1980) << 9 | month << 5 | day, so 2024-05-17 is 44 << 9 | 5 << 5 | 17 =
// 0x58B1. A time packs as hours << 11 | minutes << 5 | seconds / 2, so 12:30:44 ends in 22 and
// gives 0x63D6.
TEST(DosTime, PacksLocalTimeAndHoldsTheEnds) {
    EXPECT_EQ(kTime.date, 0x58B1);
    EXPECT_EQ(kTime.time, 0x63D6);
    // The year field counts from 1980, so an earlier date is held at 1980-01-01 instead of
    // wrapping round.
    const DosTime early = dosTime(1970, 1, 1, 0, 0, 0);
    EXPECT_EQ(early.date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
    // Seven bits of year end at 1980 + 127 = 2107, so a later date is held at 2107-12-31.
    const DosTime late = dosTime(2200, 1, 1, 0, 0, 0);
    EXPECT_EQ(late.date, (127 << 9) | (12 << 5) | 31);
}

// The neighbours 0xFBFFFFFF and 0xFC000000 pin the exact boundary, which lies below the point
// where a 32-bit size field is full.
TEST(Zip64, NeededOnlyNearAndPastFourGibibytes) {
    const std::pair<std::uint64_t, bool> cases[] = {
        {0, false},
        {1ull << 30, false},
        {0xFBFFFFFFull, false},
        {0xFC000000ull, true},  // 4 GiB less 1/64: deflate may grow it
        {0xFFFFFFFFull, true},
        {5ull << 30, true},
    };
    for (const auto& [size, zip64] : cases) EXPECT_EQ(needsZip64(size), zip64) << size;
}

struct LayoutCase {
    const char* what;
    std::string bytes;
    std::string expected;  // hex
};

// The records of the largest cases, written out field by field: what a reader
// of multi-gigabyte installers gets, checked without writing gigabytes.
TEST(ZipLayout, RecordsFieldByField) {
    EntryRecord big;
    big.name = "big";
    big.method = Method::deflated;
    big.time = kTime;
    big.crc32 = 0x11223344;
    // The two sizes differ so that a swap would show: the extra field holds the uncompressed size
    // first, then the compressed one.
    big.compressedSize = 0x100000005ull;
    big.uncompressedSize = 0x123456789ull;
    big.localHeaderOffset = 0x200000000ull;
    big.zip64 = true;

    EntryRecord farSmall;  // a small entry placed after 4 GiB of others
    farSmall.name = "s";
    farSmall.time = kTime;
    farSmall.crc32 = 0xAABBCCDD;
    farSmall.compressedSize = 7;
    farSmall.uncompressedSize = 7;
    // The flag zip64 is not set here. The offset alone passes 32 bits, so the extra field carries
    // 8 bytes and both sizes stay in their usual places.
    farSmall.localHeaderOffset = 0x100000000ull;

    EntryRecord utf8;
    // The accented letter takes two bytes, so the name length is 4. It also sets flag bit 11
    // (0x0800), which appears as 00 08.
    utf8.name = "d/\xc3\xa9";
    utf8.method = Method::deflated;
    utf8.time = kTime;
    utf8.crc32 = 1;
    utf8.compressedSize = 2;
    utf8.uncompressedSize = 3;
    utf8.localHeaderOffset = 4;

    // endOfCentralDirectory takes the offset before the size, but the record holds them the other
    // way round: 74 and 101 come out as 65000000 4a000000. The ZIP64 locator points just past the
    // directory, for example 0x100000010 + 0x90 = 0x1000000a0.
    const LayoutCase cases[] = {
        {"ZIP64 local header: both sizes in the extra field", localHeader(big),
         "504b0304 2d00 0000 0800 d663 b158 44332211 ffffffff ffffffff 0300 1400 626967"
         " 0100 1000 8967452301000000 0500000001000000"},
        {"ZIP64 central header: sizes and offset in the extra field", centralDirectoryHeader(big),
         "504b0102 2d00 2d00 0000 0800 d663 b158 44332211 ffffffff ffffffff 0300 1c00 0000"
         " 0000 0000 00000000 ffffffff 626967"
         " 0100 1800 8967452301000000 0500000001000000 0000000002000000"},
        {"central header of a small entry past 4 GiB: the offset alone",
         centralDirectoryHeader(farSmall),
         "504b0102 2d00 2d00 0000 0000 d663 b158 ddccbbaa 07000000 07000000 0100 0c00 0000"
         " 0000 0000 00000000 ffffffff 73 0100 0800 0000000001000000"},
        {"local header with a UTF-8 name", localHeader(utf8),
         "504b0304 1400 0008 0800 d663 b158 01000000 02000000 03000000 0400 0000 642fc3a9"},
        {"central header with a UTF-8 name", centralDirectoryHeader(utf8),
         "504b0102 1400 1400 0008 0800 d663 b158 01000000 02000000 03000000 0400 0000 0000"
         " 0000 0000 00000000 04000000 642fc3a9"},
        {"end record", endOfCentralDirectory(2, 74, 101),
         "504b0506 0000 0000 0200 0200 65000000 4a000000 0000"},
        {"end records of a central directory past 4 GiB",
         endOfCentralDirectory(3, 0x100000010ull, 0x90),
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 0300000000000000"
         " 0300000000000000 9000000000000000 1000000001000000"
         " 504b0607 00000000 a000000001000000 01000000"
         " 504b0506 0000 0000 0300 0300 90000000 ffffffff 0000"},
        {"end record of 65534 entries: the classic record holds them",
         endOfCentralDirectory(65534, 0x1000, 0x2000),
         "504b0506 0000 0000 feff feff 00200000 00100000 0000"},
        // A count of 0xFFFF in the classic record tells readers to look for the
        // ZIP64 records: exactly 65535 entries need them.
        {"end records of 65535 entries", endOfCentralDirectory(65535, 0x1000, 0x2000),
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 ffff000000000000"
         " ffff000000000000 0020000000000000 0010000000000000"
         " 504b0607 00000000 0030000000000000 01000000"
         " 504b0506 0000 0000 ffff ffff 00200000 00100000 0000"},
        {"end records of 70000 entries", endOfCentralDirectory(70000, 0x1000, 0x2000),
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 7011010000000000"
         " 7011010000000000 0020000000000000 0010000000000000"
         " 504b0607 00000000 0030000000000000 01000000"
         " 504b0506 0000 0000 ffff ffff 00200000 00100000 0000"},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(c.bytes, fromHex(c.expected)) << c.what;
    }
}

TEST(Crc32, CombinesPiecesOfAnyLength) {
    const std::string a = "the first piece";
    const std::string b = "and the second one";
    // The length passed is that of the second piece, since the first CRC is advanced over that
    // many bytes.
    EXPECT_EQ(crc32Combine(crc32Update(0, a), crc32Update(0, b), b.size()), crc32Update(0, a + b));
    EXPECT_EQ(crc32Combine(crc32Update(0, a), 0, 0), crc32Update(0, a));

    // Past 2 GiB (zlib's own combination stops there on Windows) the steps must
    // add up: combining three pieces either way round gives the same.
    const std::uint32_t x = 0x12345678, y = 0x9abcdef0, z = 0x0f1e2d3c;
    const std::uint64_t ly = (3ull << 30) + 7, lz = (5ull << 30) + 11;
    // The three CRC values need no real data behind them: combining is arithmetic on the values
    // and lengths alone.
    EXPECT_EQ(crc32Combine(crc32Combine(x, y, ly), z, lz),
              crc32Combine(x, crc32Combine(y, z, lz), ly + lz));
#ifndef _WIN32
    // With a narrower z_off_t the cast below would cut the 8 GiB length short and the comparison
    // would mean nothing.
    static_assert(sizeof(z_off_t) == 8);
    EXPECT_EQ(crc32Combine(x, y, ly + lz), crc32_combine(x, y, static_cast<z_off_t>(ly + lz)));
#endif
}

TEST(DosTime, AtAMomentInUtcAndHeldAtTheEnds) {
    const DosTime t = dosTimeAt(1700000000, Clock::utc);  // 2023-11-14 22:13:20 UTC
    const DosTime want = dosTime(2023, 11, 14, 22, 13, 20);
    EXPECT_EQ(t.date, want.date);
    EXPECT_EQ(t.time, want.time);
    // Moments before 1980 are held at its first day, including a negative one; only the date is
    // compared.
    EXPECT_EQ(dosTimeAt(-5, Clock::local).date, dosTime(1980, 1, 1, 0, 0, 0).date);
    EXPECT_EQ(dosTimeAt(0, Clock::utc).date, dosTime(1980, 1, 1, 0, 0, 0).date);
}

}  // namespace
}  // namespace veskalpkg::archive
