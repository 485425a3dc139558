#include "archive/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::archive {
namespace {

using testing::readArchive;
using testing::fromHex;
using testing::ReadEntry;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// 2024-05-17 12:30:44: date 0x58B1, time 0x63D6.
const DosTime kTime = dosTime(2024, 5, 17, 12, 30, 44);

TEST(DosTime, PacksLocalTimeAndHoldsTheEnds) {
    EXPECT_EQ(kTime.date, 0x58B1);
    EXPECT_EQ(kTime.time, 0x63D6);
    const DosTime early = dosTime(1970, 1, 1, 0, 0, 0);
    EXPECT_EQ(early.date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(early.time, 0);
    const DosTime late = dosTime(2200, 1, 1, 0, 0, 0);
    EXPECT_EQ(late.date, (127 << 9) | (12 << 5) | 31);
}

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
    farSmall.localHeaderOffset = 0x100000000ull;

    EntryRecord utf8;
    utf8.name = "d/\xc3\xa9";
    utf8.method = Method::deflated;
    utf8.time = kTime;
    utf8.crc32 = 1;
    utf8.compressedSize = 2;
    utf8.uncompressedSize = 3;
    utf8.localHeaderOffset = 4;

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

// A whole archive of stored entries, byte for byte: the second entry is empty
// and has a UTF-8 name.
TEST(ZipWriter, WritesStoredEntriesByteForByte) {
    TempDir t;
    const std::string path = t / "out.zip";
    writeFile(path, "an older file in the way");
    auto zip = ZipWriter::create(path, kTime);
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    ASSERT_TRUE(zip->addBytes("a.txt", "hello", Method::stored).ok());
    ASSERT_TRUE(zip->addBytes("d/\xc3\xa9", "", Method::stored).ok());
    ASSERT_TRUE(zip->finish().ok());
    const std::string expected = fromHex(
        // local header of a.txt at 0, CRC-32 of "hello" 3610a686, then the data
        "504b0304 1400 0000 0000 d663 b158 86a61036 05000000 05000000 0500 0000 612e747874"
        " 68656c6c6f"
        // local header of d/é at 40
        " 504b0304 1400 0008 0000 d663 b158 00000000 00000000 00000000 0400 0000 642fc3a9"
        // the central directory at 74 (0x4a), 101 bytes
        " 504b0102 1400 1400 0000 0000 d663 b158 86a61036 05000000 05000000 0500 0000 0000"
        " 0000 0000 00000000 00000000 612e747874"
        " 504b0102 1400 1400 0008 0000 d663 b158 00000000 00000000 00000000 0400 0000 0000"
        " 0000 0000 00000000 28000000 642fc3a9"
        " 504b0506 0000 0000 0200 0200 65000000 4a000000 0000");
    EXPECT_EQ(readFile(path), expected);
}

// An entry written by the caller in pieces, whose head is given last: the
// reader checks the data against the CRC-32 made from the pieces.
TEST(ZipWriter, AStoredEntryWrittenInPiecesGetsItsHeadLast) {
    TempDir t;
    const std::string path = t / "out.zip";
    auto zip = ZipWriter::create(path, kTime);
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    auto entry = zip->beginStored("sealed", 40, 4);
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    std::uint32_t crc = 0;
    for (const std::string piece : {"first piece, ", "", "second piece"}) {
        ASSERT_TRUE(entry->write(piece).ok());
        crc = crc32Update(crc, piece);
    }
    ASSERT_TRUE(entry->finish("HEAD", crc).ok());
    ASSERT_TRUE(zip->addBytes("after", "more", Method::stored).ok());
    ASSERT_TRUE(zip->finish().ok());

    const std::vector<ReadEntry> entries = readArchive(readFile(path));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "sealed");
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].data, "HEADfirst piece, second piece");
    EXPECT_EQ(entries[1].data, "more");
}

TEST(ZipWriter, AHeadOfTheWrongSizeIsRefused) {
    TempDir t;
    auto zip = ZipWriter::create(t / "out.zip", kTime);
    ASSERT_TRUE(zip.ok());
    auto entry = zip->beginStored("sealed", 10, 4);
    ASSERT_TRUE(entry.ok());
    const Result<void> r = entry->finish("HEADS", 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot add sealed to " + t / "out.zip" + ": its head has the wrong size");
}

TEST(Crc32, CombinesPiecesOfAnyLength) {
    const std::string a = "the first piece";
    const std::string b = "and the second one";
    EXPECT_EQ(crc32Combine(crc32Update(0, a), crc32Update(0, b), b.size()), crc32Update(0, a + b));
    EXPECT_EQ(crc32Combine(crc32Update(0, a), 0, 0), crc32Update(0, a));

    // Past 2 GiB (zlib's own combination stops there on Windows) the steps must
    // add up: combining three pieces either way round gives the same.
    const std::uint32_t x = 0x12345678, y = 0x9abcdef0, z = 0x0f1e2d3c;
    const std::uint64_t ly = (3ull << 30) + 7, lz = (5ull << 30) + 11;
    EXPECT_EQ(crc32Combine(crc32Combine(x, y, ly), z, lz),
              crc32Combine(x, crc32Combine(y, z, lz), ly + lz));
#ifndef _WIN32
    static_assert(sizeof(z_off_t) == 8);
    EXPECT_EQ(crc32Combine(x, y, ly + lz), crc32_combine(x, y, static_cast<z_off_t>(ly + lz)));
#endif
}

// The whole archive, read in pieces of `piece` bytes.
std::string readAll(ZipFolderReader& reader, size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto n = reader.read(buffer.data(), buffer.size());
        if (!n) {
            ADD_FAILURE() << n.error().message();
            return out;
        }
        if (*n == 0) return out;
        // Only the last piece may come short.
        EXPECT_TRUE(*n == piece || out.size() + *n == reader.size()) << out.size();
        out.append(buffer, 0, *n);
    }
}

// A folder of an empty file, a text, data that does not compress and a text
// larger than the blocks, some of it in a subfolder: read in pieces large and
// small, the archive holds each under its relative name, in the order of the
// walk, deflated where that shrinks it and stored where it does not.
TEST(ZipFolderReader, StoresWhatDoesNotShrinkAndDeflatesTheRest) {
    TempDir t;
    const std::string text(100000, 'a');
    const std::string packed = testing::incompressibleBytes(3 * 1024 * 1024 + 5);
    std::string longText;
    while (longText.size() < 3 * 1024 * 1024)
        longText += "line " + std::to_string(longText.size()) + "\n";
    writeFile(t / "content/Install.ps1", text);
    writeFile(t / "content/Tool-1.0.nupkg", packed);
    writeFile(t / "content/empty", "");
    writeFile(t / "content/long.txt", longText);
    writeFile(t / "content/sub/\xc3\xa9.txt", "nested");

    for (const size_t piece : {size_t{1} << 20, size_t{7777}}) {
        SCOPED_TRACE(piece);
        std::uint64_t measured = 0;
        auto reader = ZipFolderReader::open(t / "content", kTime,
                                            [&](std::uint64_t bytes) { measured += bytes; });
        ASSERT_TRUE(reader.ok()) << reader.error().message();
        EXPECT_EQ(measured, text.size() + packed.size() + longText.size() + 6);
        const std::string zip = readAll(*reader, piece);
        EXPECT_EQ(zip.size(), reader->size());
        const std::vector<ReadEntry> entries = readArchive(zip);
        ASSERT_EQ(entries.size(), 5u);
        const std::pair<std::string, std::uint16_t> expected[] = {
            {"Install.ps1", 8}, {"Tool-1.0.nupkg", 0},   {"empty", 0},
            {"long.txt", 8},    {"sub/\xc3\xa9.txt", 0},  // too short to shrink
        };
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected[i].first);
            EXPECT_EQ(entries[i].method, expected[i].second) << entries[i].name;
        }
        EXPECT_EQ(entries[0].data, text);
        EXPECT_EQ(entries[1].data, packed);
        EXPECT_EQ(entries[2].data, "");
        EXPECT_EQ(entries[3].data, longText);
        EXPECT_EQ(entries[4].data, "nested");
    }
}

TEST(ZipFolderReader, AnEmptyFolderIsAnEmptyArchive) {
    TempDir t;
    testing::makeDirs(t / "content");
    auto reader = ZipFolderReader::open(t / "content", kTime);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(readAll(*reader, 100), endOfCentralDirectory(0, 0, 0));
}

// The headers promise what the first reading found: a file that changed before
// its data was read would break the archive, so it ends the reading.
TEST(ZipFolderReader, AFileThatChangedBetweenTheReadingsIsRefused) {
    TempDir t;
    const std::string text(200000, 'a');
    for (const bool compressible : {false, true}) {
        SCOPED_TRACE(compressible);
        const std::string before = compressible ? text : testing::incompressibleBytes(200000);
        writeFile(t / "content/file", before);
        auto reader = ZipFolderReader::open(t / "content", kTime);
        ASSERT_TRUE(reader.ok()) << reader.error().message();
        writeFile(t / "content/file", before.substr(0, 1000));
        std::string buffer(1 << 20, '\0');
        auto n = reader->read(buffer.data(), buffer.size());
        ASSERT_FALSE(n.ok());
        EXPECT_EQ(n.error().message(),
                  "cannot archive " + t / "content/file" + ": it changed while it was read");
    }
}

TEST(ZipFolderReader, RefusesWhatIsNoFolder) {
    TempDir t;
    writeFile(t / "file", "x");
    auto r = ZipFolderReader::open(t / "file", kTime);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot archive " + t / "file" + ": not a directory");
    EXPECT_FALSE(ZipFolderReader::open(t / "missing", kTime).ok());
}

// A link in the content would put whatever it points to into the package.
TEST(ZipFolderReader, RefusesALink) {
    TempDir t;
    writeFile(t / "outside.txt", "secret");
    writeFile(t / "content/a.txt", "a");
    if (!testing::createSymlink(t / "outside.txt", t / "content/link", false)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const auto r = ZipFolderReader::open(t / "content", kTime);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot archive " + t / "content/link" + ": not a plain file");
}

// Entries with times of their own, and the central directory kept in a scratch
// file instead of memory: the same archive, byte for byte, and the scratch file
// gone. The deflater serves one entry after another.
TEST(ZipWriter, ASpooledDirectoryAndEntryTimesGiveTheSameArchive) {
    TempDir t;
    const DosTime other = dosTime(2001, 2, 3, 4, 5, 6);
    writeFile(t / "data.txt", std::string(70000, 'x') + "end");
    const auto fill = [&](ZipWriter& zip) {
        ASSERT_TRUE(zip.addBytes("a.txt", "hello hello hello", Method::deflated).ok());
        auto data = platform::InputFile::open(t / "data.txt");
        ASSERT_TRUE(data.ok());
        ASSERT_TRUE(zip.addFile("data.txt", std::move(*data), Method::deflated, other).ok());
        ASSERT_TRUE(zip.addBytes("b.txt", "", Method::deflated, other).ok());
        ASSERT_TRUE(zip.finish().ok());
    };
    auto plain = ZipWriter::create(t / "plain.zip", kTime);
    ASSERT_TRUE(plain.ok());
    fill(*plain);
    auto spooled = ZipWriter::create(t / "spooled.zip", kTime, t / "directory");
    ASSERT_TRUE(spooled.ok());
    fill(*spooled);
    EXPECT_FALSE(testing::fileExists(t / "directory"));

    const std::string zip = readFile(t / "spooled.zip");
    EXPECT_EQ(zip, readFile(t / "plain.zip"));
    const std::vector<ReadEntry> entries = readArchive(zip);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, "hello hello hello");
    EXPECT_EQ(entries[0].dosTime, kTime.time);
    EXPECT_EQ(entries[1].data, std::string(70000, 'x') + "end");
    EXPECT_EQ(entries[1].dosDate, other.date);
    EXPECT_EQ(entries[2].dosTime, other.time);
}

TEST(DosTime, AtAMomentInUtcAndHeldAtTheEnds) {
    const DosTime t = dosTimeAt(1700000000, Clock::utc);  // 2023-11-14 22:13:20 UTC
    const DosTime want = dosTime(2023, 11, 14, 22, 13, 20);
    EXPECT_EQ(t.date, want.date);
    EXPECT_EQ(t.time, want.time);
    EXPECT_EQ(dosTimeAt(-5, Clock::local).date, dosTime(1980, 1, 1, 0, 0, 0).date);
    EXPECT_EQ(dosTimeAt(0, Clock::utc).date, dosTime(1980, 1, 1, 0, 0, 0).date);
}

}  // namespace
}  // namespace veskalpkg::archive
