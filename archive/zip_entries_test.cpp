/*
 * Checks that names written into a ZIP come back from its central directory byte for byte and in
 * order, and that broken input gives an exact error message. writeArchive builds an archive with
 * ZipWriter and namesOf collects what readEntryNames reports, so a list of names makes a round
 * trip. Archives with a comment or damage are made by patching one byte of a written one.
 */
#include "archive/zip_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "tests/testutil.h"

namespace veskalpkg::archive {
namespace {

using testing::TempDir;

std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    const Result<void> r = readEntryNames(path, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    // EXPECT, not ASSERT, because ASSERT returns without a value; after an error the names
    // gathered so far are returned.
    EXPECT_TRUE(r.ok()) << r.error().message();
    return names;
}

void writeArchive(const std::string& path, const std::vector<std::string>& names) {
    auto zip = ZipWriter::create(path, DosTime{});
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    for (const std::string& name : names) {
        ASSERT_TRUE(zip->addBytes(name, name, Method::stored).ok());
    }
    ASSERT_TRUE(zip->finish().ok());
}

TEST(ReadEntryNames, EveryNameInTheDirectorysOrder) {
    TempDir t;
    // b before a shows that nothing sorts the names, and the %20 and the UTF-8 bytes must come
    // back undecoded.
    const std::vector<std::string> names = {"b.txt", "a/c%20d.txt", "[Content_Types].xml",
                                            "\xc3\xbc.txt"};
    writeArchive(t / "p.zip", names);
    EXPECT_EQ(namesOf(t / "p.zip"), names);

    // A trailing comment, as some writers add, and an early stop.
    testing::writeFile(t / "c.zip", testing::readFile(t / "p.zip"));
    std::string bytes = testing::readFile(t / "c.zip");
    // An archive without a comment ends in the comment's two-byte length, low byte first, so this
    // is the low byte, set to match the five bytes of hello.
    bytes[bytes.size() - 2] = 5;  // the comment's length
    testing::writeFile(t / "c.zip", bytes + "hello");
    EXPECT_EQ(namesOf(t / "c.zip"), names);
    size_t calls = 0;
    EXPECT_TRUE(readEntryNames(t / "p.zip", [&](std::string_view) { return ++calls < 2; }).ok());
    EXPECT_EQ(calls, 2u);
}

// More entries than the classic end record counts: the ZIP64 records hold them.
TEST(ReadEntryNames, Zip64EndRecords) {
    TempDir t;
    std::vector<std::string> names;
    for (int i = 0; i < 70000; ++i) names.push_back("e" + std::to_string(i));
    writeArchive(t / "many.zip", names);
    EXPECT_EQ(namesOf(t / "many.zip"), names);
}

TEST(ReadEntryNames, WhatIsNoArchiveIsAnError) {
    TempDir t;
    testing::writeFile(t / "manifest.nupkg", "<package></package>");
    testing::writeFile(t / "empty", "");
    for (const char* name : {"manifest.nupkg", "empty"}) {
        const Result<void> r = readEntryNames(t / name, [](std::string_view) { return true; });
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().message(),
                  "read " + (t / name) + ": not a ZIP archive (no end of central directory)");
    }
    writeArchive(t / "p.zip", {"a", "b"});
    std::string bytes = testing::readFile(t / "p.zip");
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Byte 28 of a central header is the low byte of the name's length. Two records of 46 + 1
    // bytes make a directory of 94, which a first record of 46 + 100 overruns.
    bytes[central + 28] = 100;  // a name longer than the directory
    testing::writeFile(t / "p.zip", bytes);
    const Result<void> r = readEntryNames(t / "p.zip", [](std::string_view) { return true; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "read " + (t / "p.zip") + ": a central directory record is damaged");
}

}  // namespace
}  // namespace veskalpkg::archive
