#include "archive/zip_stream_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/deflater.h"
#include "archive/zip_records.h"
#include "platform/fs.h"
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
std::string readAll(ZipStreamReader& reader, size_t piece) {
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

std::string longText() {
    std::string text;
    while (text.size() < 3 * 1024 * 1024) text += "line " + std::to_string(text.size()) + "\n";
    return text;
}

// Files of every kind, one in a folder of its own, read in pieces large and
// small: the archive holds each under its name, in the order given, deflated
// where that shrinks it and stored where it does not. Each file is read once to
// open the reader.
TEST(ZipStreamReader, StoresWhatDoesNotShrinkAndDeflatesTheRest) {
    TempDir t;
    const std::string text(100000, 'a');
    const std::string packed = testing::incompressibleBytes(3 * 1024 * 1024 + 5);
    const std::string lines = longText();
    writeFile(t / "content/Install.ps1", text);
    writeFile(t / "build/Tool-1.0.nupkg", packed);
    writeFile(t / "content/empty", "");
    writeFile(t / "content/long.txt", lines);
    writeFile(t / "content/\xc3\xa9.txt", "nested");
    const std::vector<ContentFile> files = {
        {"Install.ps1", t / "content/Install.ps1", std::nullopt},
        {"Tool-1.0.nupkg", t / "build/Tool-1.0.nupkg", std::nullopt},
        {"empty", t / "content/empty", std::nullopt},
        {"long.txt", t / "content/long.txt", std::nullopt},
        {"sub/\xc3\xa9.txt", t / "content/\xc3\xa9.txt", std::nullopt},
    };

    for (const size_t piece : {size_t{1} << 20, size_t{7777}}) {
        SCOPED_TRACE(piece);
        std::uint64_t measured = 0;
        auto reader = ZipStreamReader::open(files, kTime, t / "spool", 2,
                                            [&](std::uint64_t bytes) { measured += bytes; });
        ASSERT_TRUE(reader.ok()) << reader.error().message();
        EXPECT_EQ(measured, text.size() + packed.size() + lines.size() + 6);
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
        EXPECT_EQ(entries[3].data, lines);
        EXPECT_EQ(entries[4].data, "nested");
    }
    EXPECT_FALSE(platform::exists(t / "spool")) << "the scratch file goes with the reader";
}

TEST(ZipStreamReader, NoFilesIsAnEmptyArchive) {
    TempDir t;
    auto reader = ZipStreamReader::open({}, kTime, t / "spool", 1);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(readAll(*reader, 100), endOfCentralDirectory(0, 0, 0));
}

// A package just written, whose size and CRC-32 the writer gave, is read only
// as far as its first chunk to open the reader, and then once, as its data is
// handed out; should it no longer be what the writer wrote, the reading fails
// rather than hand out an entry its header does not describe.
TEST(ZipStreamReader, AKnownFileIsReadOnceAndCheckedAsItIsHandedOut) {
    TempDir t;
    const std::string packed = testing::incompressibleBytes(2 * 1024 * 1024);
    writeFile(t / "Tool.nupkg", packed);
    const FileCrc known{packed.size(), crc32Update(0, packed)};
    std::uint64_t measured = 0;
    auto reader =
        ZipStreamReader::open({{"Tool.nupkg", t / "Tool.nupkg", known}}, kTime, t / "spool", 2,
                              [&](std::uint64_t bytes) { measured += bytes; });
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(measured, kChunkSize);
    const std::vector<ReadEntry> entries = readArchive(readAll(*reader, 1 << 20));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].data, packed);

    // The same size, other bytes than those the CRC-32 was taken of.
    const FileCrc stale{packed.size(), known.crc32 ^ 1};
    auto staleReader =
        ZipStreamReader::open({{"Tool.nupkg", t / "Tool.nupkg", stale}}, kTime, t / "spool", 2);
    ASSERT_TRUE(staleReader.ok()) << staleReader.error().message();
    std::string buffer(4 << 20, '\0');
    auto n = staleReader->read(buffer.data(), buffer.size());
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(),
              "cannot archive " + t / "Tool.nupkg" + ": it changed while it was read");
    // Another size is seen at once.
    const auto r = ZipStreamReader::open(
        {{"Tool.nupkg", t / "Tool.nupkg", FileCrc{packed.size() + 1, known.crc32}}}, kTime,
        t / "spool", 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot archive " + t / "Tool.nupkg" + ": it changed while it was read");
}

// A stored file is read again as it is handed out: one that changed since the
// reader was opened would break the archive, so it ends the reading. A deflated
// one was compressed once, when the reader was opened, and is not read again.
TEST(ZipStreamReader, AStoredFileThatChangedIsRefusedADeflatedOneIsNotReadAgain) {
    TempDir t;
    const std::string packed = testing::incompressibleBytes(200000);
    for (const bool sameSize : {false, true}) {
        SCOPED_TRACE(sameSize);
        writeFile(t / "file", packed);
        auto reader =
            ZipStreamReader::open({{"file", t / "file", std::nullopt}}, kTime, t / "spool", 1);
        ASSERT_TRUE(reader.ok()) << reader.error().message();
        std::string changed = sameSize ? packed : packed.substr(0, 1000);
        changed[0] = static_cast<char>(changed[0] ^ 1);
        writeFile(t / "file", changed);
        std::string buffer(1 << 20, '\0');
        auto n = reader->read(buffer.data(), buffer.size());
        ASSERT_FALSE(n.ok());
        EXPECT_EQ(n.error().message(),
                  "cannot archive " + t / "file" + ": it changed while it was read");
    }

    const std::string lines = longText();
    writeFile(t / "long.txt", lines);
    auto reader =
        ZipStreamReader::open({{"long.txt", t / "long.txt", std::nullopt}}, kTime, t / "spool", 2);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    ASSERT_TRUE(platform::removeFile(t / "long.txt").ok());
    const std::vector<ReadEntry> entries = readArchive(readAll(*reader, 1 << 20));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].data, lines);
}

// A link would put whatever it points to into the package; a folder or a name
// that is missing is no file.
TEST(ZipStreamReader, RefusesWhatIsNoPlainFile) {
    TempDir t;
    writeFile(t / "outside.txt", "secret");
    testing::makeDirs(t / "folder");
    const auto r =
        ZipStreamReader::open({{"folder", t / "folder", std::nullopt}}, kTime, t / "spool", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot archive " + t / "folder" + ": not a plain file");
    EXPECT_FALSE(
        ZipStreamReader::open({{"missing", t / "missing", std::nullopt}}, kTime, t / "spool", 1)
            .ok());
    if (!testing::createSymlink(t / "outside.txt", t / "link", false)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const auto link =
        ZipStreamReader::open({{"link", t / "link", std::nullopt}}, kTime, t / "spool", 1);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().message(), "cannot archive " + t / "link" + ": not a plain file");
}

}  // namespace
}  // namespace veskalpkg::archive
