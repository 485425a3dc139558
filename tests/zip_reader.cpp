/*
 * Reads a ZIP held in one string purely by offsets. readArchive takes the entry count and the
 * directory's offset from the last 22 bytes, walks the directory records, follows each to its
 * local header, and passes deflated data to inflateRaw; archiveEntry searches the result by name.
 * Mismatches are reported through gtest's non-fatal checks, so reading goes on after one and a
 * single archive can give several failures.
 */
#include "tests/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

#include "tests/testutil.h"

namespace veskalpkg::testing {

namespace {

// Goes from the highest address down, so the last byte stored becomes the most significant: 50 4b
// 05 06 reads as 0x06054b50. The cast to unsigned char keeps bytes from 0x80 up from
// sign-extending over the rest.
std::uint32_t le32(const std::string& s, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::uint16_t le16(const std::string& s, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

std::string inflateRaw(std::string_view data) {
    z_stream z{};
    // Negative window bits tell zlib to expect no zlib header or checksum around the deflate data.
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    // Input that is cut short ends the loop too: inflate returns Z_BUF_ERROR once it can make no
    // progress, and the status check below reports it.
    while (status == Z_OK) {
        char buffer[65536];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << "not one whole deflate stream";
    EXPECT_EQ(z.avail_in, 0u) << "data after the end of the deflate stream";
    inflateEnd(&z);
    return out;
}

std::vector<ReadEntry> readArchive(const std::string& zip) {
    std::vector<ReadEntry> out;
    if (zip.size() < 22) {
        ADD_FAILURE() << "too short for an archive: " << zip.size() << " bytes";
        return out;
    }
    // The end record is looked for only here, so an archive with a trailing comment fails the
    // signature check.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(le32(zip, end), 0x06054b50u);
    size_t at = le32(zip, end + 16);
    const size_t count = le16(zip, end + 10);
    // The directory must end exactly where the end record starts, with no gap between them.
    EXPECT_EQ(at + le32(zip, end + 12), end);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(le32(zip, at), 0x02014b50u);
        const std::uint16_t method = le16(zip, at + 10);
        const std::uint32_t crc = le32(zip, at + 16);
        const std::uint32_t compressed = le32(zip, at + 20);
        const std::uint32_t size = le32(zip, at + 24);
        const std::uint16_t nameLength = le16(zip, at + 28);
        const std::uint32_t local = le32(zip, at + 42);
        ReadEntry entry{zip.substr(at + 46, nameLength), {}, method};
        entry.flags = le16(zip, at + 8);
        entry.dosTime = le16(zip, at + 12);
        entry.dosDate = le16(zip, at + 14);
        // Steps over the 46 fixed bytes, the name and the extra field; entries are taken to carry
        // no comment.
        at += 46 + nameLength + le16(zip, at + 30);

        EXPECT_EQ(le32(zip, local), 0x04034b50u);
        EXPECT_EQ(le16(zip, local + 6), entry.flags);
        EXPECT_EQ(le16(zip, local + 8), method);
        EXPECT_EQ(le16(zip, local + 10), entry.dosTime);
        EXPECT_EQ(le16(zip, local + 12), entry.dosDate);
        EXPECT_EQ(le32(zip, local + 14), crc);
        EXPECT_EQ(le32(zip, local + 18), compressed);
        EXPECT_EQ(le32(zip, local + 22), size);
        EXPECT_EQ(zip.substr(local + 30, le16(zip, local + 26)), entry.name);
        // Uses the local header's own name and extra lengths, because its extra field may differ
        // in size from the directory's.
        const std::string_view data = std::string_view(zip).substr(
            local + 30 + le16(zip, local + 26) + le16(zip, local + 28), compressed);
        entry.data = method == 8 ? inflateRaw(data) : std::string(data);
        EXPECT_EQ(entry.data.size(), size) << entry.name;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                        static_cast<uInt>(entry.data.size())),
                  crc)
            << entry.name;
        out.push_back(std::move(entry));
    }
    return out;
}

std::string archiveEntry(const std::string& path, const std::string& name) {
    std::vector<std::string> names;
    for (ReadEntry& entry : readArchive(readFile(path))) {
        // The first of several entries with the same name wins. Its data can be moved out because
        // the vector is a temporary that ends with this call.
        if (entry.name == name) return std::move(entry.data);
        names.push_back(entry.name);
    }
    ADD_FAILURE() << path << " holds no entry " << name
                  << "; it holds: " << ::testing::PrintToString(names);
    return "";
}

}  // namespace veskalpkg::testing
