#include "archive/zip_folder_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/zip_records.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::archive {
namespace {

using testing::readArchive;
using testing::ReadEntry;
using testing::TempDir;
using testing::writeFile;

const DosTime kTime = dosTime(2024, 5, 17, 12, 30, 44);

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

}  // namespace
}  // namespace veskalpkg::archive
