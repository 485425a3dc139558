/*
 * Lists the names in a ZIP archive from its central directory, without reading the entries' data.
 * The end record is searched for in the file's tail and gives the directory's place, size and
 * entry count, with ZIP64 records consulted when a field is saturated. The directory is then read
 * block by block and each name passed to the callback, so a damaged record is reported only after
 * the names before it were delivered.
 */
#include "archive/zip_entries.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "archive/zip_format.h"
#include "platform/fs.h"

namespace veskalpkg::archive {

namespace {

using namespace zip;

constexpr size_t kMaxComment = 0xFFFF;

// Little-endian, built from the highest byte down: bytes 34 12 give 0x1234. The caller must make
// sure that `at + width` lies within `bytes`, as nothing is checked here.
std::uint64_t get(std::string_view bytes, size_t at, size_t width) {
    std::uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Reads exactly `size` bytes at `offset`.
Result<std::string> readAt(platform::InputFile& file, std::uint64_t offset, size_t size) {
    if (auto r = file.seekTo(offset); !r) return r.error();
    std::string out(size, '\0');
    size_t have = 0;
    while (have < size) {
        auto n = file.read(out.data() + have, size - have);
        if (!n) return n.error();
        // The file ended early: the result is then shorter than asked, without an error, so
        // callers compare its size.
        if (*n == 0) break;
        have += *n;
    }
    out.resize(have);
    return out;
}

// Where the central directory lies and how many entries it holds.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

Result<Directory> findDirectory(platform::InputFile& file, const std::string& path) {
    const Error notZip("read " + path + ": not a ZIP archive (no end of central directory)");
    const std::uint64_t fileSize = file.size();
    if (fileSize < kEndSize) return notZip;
    // The end record is followed only by its comment, so it cannot start earlier than this.
    const size_t tailSize =
        static_cast<size_t>(std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment));
    const std::uint64_t tailStart = fileSize - tailSize;
    auto tail = readAt(file, tailStart, tailSize);
    if (!tail) return tail.error();
    if (tail->size() != tailSize) return notZip;
    // The last end record whose comment reaches exactly to the end of the file.
    size_t end = std::string_view::npos;
    // Starts at the last place a whole record fits and includes 0: when the tail is just kEndSize
    // long, `at` starts at 1 and the body runs once, with 0.
    for (size_t at = tailSize - kEndSize + 1; at-- > 0;) {
        if (get(*tail, at, 4) == kEndSignature &&
            at + kEndSize + get(*tail, at + 20, 2) == tailSize) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) return notZip;
    Directory dir;
    dir.entries = get(*tail, end + 10, 2);
    dir.size = get(*tail, end + 12, 4);
    dir.offset = get(*tail, end + 16, 4);
    // One saturated field is enough to need the ZIP64 record; all three values are then taken from
    // there.
    if (dir.entries != kMax16 && dir.size != kMax32 && dir.offset != kMax32) return dir;

    // ZIP64: the locator stands right before the end record and names the ZIP64
    // end record, which holds the values in full.
    const std::uint64_t endOffset = tailStart + end;
    if (endOffset < kZip64LocatorSize) return notZip;
    auto locator = readAt(file, endOffset - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator) return locator.error();
    if (locator->size() != kZip64LocatorSize || get(*locator, 0, 4) != kZip64LocatorSignature) {
        return Error("read " + path + ": the ZIP64 end record's locator is missing");
    }
    auto record = readAt(file, get(*locator, 8, 8), kZip64EndSize);
    if (!record) return record.error();
    if (record->size() != kZip64EndSize || get(*record, 0, 4) != kZip64EndSignature) {
        return Error("read " + path + ": the ZIP64 end record is missing");
    }
    dir.entries = get(*record, 32, 8);
    dir.size = get(*record, 40, 8);
    dir.offset = get(*record, 48, 8);
    return dir;
}

}  // namespace

Result<void> readEntryNames(const std::string& path,
                            const std::function<bool(std::string_view name)>& each) {
    auto file = platform::InputFile::open(path);
    if (!file) return file.error();
    auto dir = findDirectory(*file, path);
    if (!dir) return dir.error();
    // Compared by subtraction, since offset + size could wrap around with 64-bit values from the
    // file. The first test keeps the subtraction from going below zero.
    if (dir->offset > file->size() || dir->size > file->size() - dir->offset) {
        return Error("read " + path + ": the central directory lies outside the file");
    }
    if (auto r = file->seekTo(dir->offset); !r) return r;

    // Records are taken from a window that the blocks refill; a record may span
    // two blocks.
    static constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::string window;
    std::uint64_t left = dir->size;
    std::uint64_t seen = 0;
    const Error broken("read " + path + ": a central directory record is damaged");
    for (;;) {
        size_t at = 0;
        while (window.size() - at >= kCentralHeaderSize) {
            // The name handed to `each` points into the window, so it is valid only during the
            // call.
            const std::string_view record(window.data() + at, window.size() - at);
            if (get(record, 0, 4) != kCentralHeaderSignature) return broken;
            const size_t nameLength = get(record, 28, 2);
            const size_t length =
                kCentralHeaderSize + nameLength + get(record, 30, 2) + get(record, 32, 2);
            // The rest of this record is still to be read: keep its start and refill.
            if (record.size() < length) break;
            ++seen;
            // Checked before the callback, so it never gets more names than the end record
            // declares.
            if (seen > dir->entries) return broken;
            // The callback ends the listing by returning false; that is a success, and the
            // remaining records go unchecked.
            if (!each(record.substr(kCentralHeaderSize, nameLength))) return {};
            at += length;
        }
        window.erase(0, at);
        // Tested after the parsing, so that the last block's records are taken too.
        if (left == 0) break;
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, kBlock));
        auto n = file->read(block.get(), want);
        if (!n) return n.error();
        if (*n == 0) return broken;
        window.append(block.get(), *n);
        left -= *n;
    }
    // Bytes left over are a cut-off record; a lower count means that the directory held fewer
    // records than declared.
    if (!window.empty() || seen != dir->entries) return broken;
    return {};
}

}  // namespace veskalpkg::archive
