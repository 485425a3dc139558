#include "archive/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "platform/fs.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::archive {
namespace {

using testing::fromHex;
using testing::readArchive;
using testing::ReadEntry;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// 2024-05-17 12:30:44: date 0x58B1, time 0x63D6.
const DosTime kTime = dosTime(2024, 5, 17, 12, 30, 44);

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

// Entries with times of their own, and the central directory kept in a scratch
// file instead of memory, compressed on several threads: the same archive, byte
// for byte, and the scratch file gone. The size and CRC-32 the writer reports
// are those of the file.
TEST(ZipWriter, ASpooledDirectoryAndEntryTimesGiveTheSameArchive) {
    TempDir t;
    const DosTime other = dosTime(2001, 2, 3, 4, 5, 6);
    const std::string data = std::string(300000, 'x') + "end";  // in chunks
    writeFile(t / "data.txt", data);
    const auto fill = [&](ZipWriter& zip) {
        ASSERT_TRUE(zip.addBytes("a.txt", "hello hello hello", Method::deflated).ok());
        auto file = platform::InputFile::open(t / "data.txt");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(zip.addFile("data.txt", std::move(*file), Method::deflated, other).ok());
        ASSERT_TRUE(zip.addBytes("b.txt", "", Method::deflated, other).ok());
        ASSERT_TRUE(zip.finish().ok());
    };
    auto plain = ZipWriter::create(t / "plain.zip", kTime);
    ASSERT_TRUE(plain.ok());
    fill(*plain);
    auto spooled = ZipWriter::create(t / "spooled.zip", kTime, t / "directory", 3);
    ASSERT_TRUE(spooled.ok());
    fill(*spooled);
    EXPECT_FALSE(testing::fileExists(t / "directory"));

    const std::string zip = readFile(t / "spooled.zip");
    EXPECT_EQ(zip, readFile(t / "plain.zip"));
    for (const ZipWriter* writer : {&*plain, &*spooled}) {
        EXPECT_EQ(writer->written().size, zip.size());
        EXPECT_EQ(writer->written().crc32, crc32Update(0, zip));
    }
    const std::vector<ReadEntry> entries = readArchive(zip);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, "hello hello hello");
    EXPECT_EQ(entries[0].dosTime, kTime.time);
    EXPECT_EQ(entries[1].data, data);
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].dosDate, other.date);
    EXPECT_EQ(entries[2].dosTime, other.time);
    EXPECT_EQ(entries[2].method, 0) << "nothing to deflate";
}

}  // namespace
}  // namespace veskalpkg::archive
