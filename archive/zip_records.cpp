#include "archive/zip_records.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "archive/zip_format.h"
#include "util/unicode.h"

namespace veskalpkg::archive {

namespace {

using namespace zip;

constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
// The versions of the format a reader needs: 2.0 for deflate, 4.5 for ZIP64.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & kMax32));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A 32-bit field: the value, or all ones when the value is in a ZIP64 field.
std::uint32_t field32(std::uint64_t v) {
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

std::uint16_t flagsOf(const EntryRecord& entry) { return isAscii(entry.name) ? 0 : kUtf8NameFlag; }

}  // namespace

DosTime dosTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return dosTime(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return dosTime(2107, 12, 31, 23, 59, 58);
    DosTime t;
    t.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    t.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
    return t;
}

DosTime dosTimeNow() { return dosTimeAt(std::time(nullptr), Clock::local); }

DosTime dosTimeAt(std::int64_t secondsSinceEpoch, Clock clock) {
    // Before 1970 is before 1980 too; the clamp needs no calendar.
    if (secondsSinceEpoch < 0) return dosTime(1980, 1, 1, 0, 0, 0);
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
#ifdef _WIN32
    const bool converted = (clock == Clock::local ? localtime_s(&tm, &t) : gmtime_s(&tm, &t)) == 0;
#else
    const bool converted =
        (clock == Clock::local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) != nullptr;
#endif
    if (!converted) return dosTime(2107, 12, 31, 23, 59, 58);  // beyond the calendar
    return dosTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool needsZip64(std::uint64_t size) {
    // Deflate grows data that does not compress by a few bytes per block (well
    // under 0.1 %); 1/64 of the limit leaves room to spare.
    return size >= kMax32 - kMax32 / 64;
}

std::string localHeader(const EntryRecord& entry) {
    std::string out;
    put32(out, kLocalHeaderSignature);
    put16(out, entry.zip64 ? kVersionZip64 : kVersionDeflate);
    put16(out, flagsOf(entry));
    put16(out, static_cast<std::uint16_t>(entry.method));
    put16(out, entry.time.time);
    put16(out, entry.time.date);
    put32(out, entry.crc32);
    // A ZIP64 local header gives both sizes in the extra field, never in part.
    put32(out, entry.zip64 ? kMax32 : static_cast<std::uint32_t>(entry.compressedSize));
    put32(out, entry.zip64 ? kMax32 : static_cast<std::uint32_t>(entry.uncompressedSize));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, entry.zip64 ? 20 : 0);
    out += entry.name;
    if (entry.zip64) {
        put16(out, kZip64ExtraId);
        put16(out, 16);
        put64(out, entry.uncompressedSize);
        put64(out, entry.compressedSize);
    }
    return out;
}

std::string centralDirectoryHeader(const EntryRecord& entry) {
    // The ZIP64 field holds exactly the values that do not fit, in this order.
    std::string extra;
    for (std::uint64_t v :
         {entry.uncompressedSize, entry.compressedSize, entry.localHeaderOffset}) {
        if (v >= kMax32) put64(extra, v);
    }
    const bool zip64 = entry.zip64 || !extra.empty();
    std::string out;
    put32(out, kCentralHeaderSignature);
    put16(out, zip64 ? kVersionZip64 : kVersionDeflate);  // made by, on MS-DOS
    put16(out, zip64 ? kVersionZip64 : kVersionDeflate);  // needed to extract
    put16(out, flagsOf(entry));
    put16(out, static_cast<std::uint16_t>(entry.method));
    put16(out, entry.time.time);
    put16(out, entry.time.date);
    put32(out, entry.crc32);
    put32(out, field32(entry.compressedSize));
    put32(out, field32(entry.uncompressedSize));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, field32(entry.localHeaderOffset));
    out += entry.name;
    if (!extra.empty()) {
        put16(out, kZip64ExtraId);
        put16(out, static_cast<std::uint16_t>(extra.size()));
        out += extra;
    }
    return out;
}

std::uint32_t crc32Update(std::uint32_t crc, std::string_view data) {
    uLong out = crc;
    // crc32 takes an unsigned int length.
    constexpr size_t kPiece = size_t{1} << 30;
    while (!data.empty()) {
        const size_t n = std::min(data.size(), kPiece);
        out = crc32(out, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
        data.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(out);
}

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Shifting a CRC over zeros composes, so a length of any size goes in steps
    // that fit the long of every platform.
    constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
    uLong crc = first;
    for (; secondLength > kStep; secondLength -= kStep) {
        crc = crc32_combine(crc, 0, static_cast<z_off_t>(kStep));
    }
    return static_cast<std::uint32_t>(
        crc32_combine(crc, second, static_cast<z_off_t>(secondLength)));
}

std::string endOfCentralDirectory(std::uint64_t entryCount, std::uint64_t offset,
                                  std::uint64_t size) {
    std::string out;
    if (entryCount >= kMax16 || offset >= kMax32 || size >= kMax32) {
        const std::uint64_t zip64EndOffset = offset + size;
        put32(out, kZip64EndSignature);
        put64(out, 44);  // the size of the rest of this record
        put16(out, kVersionZip64);
        put16(out, kVersionZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the disk the central directory starts on
        put64(out, entryCount);
        put64(out, entryCount);
        put64(out, size);
        put64(out, offset);
        put32(out, kZip64LocatorSignature);
        put32(out, 0);  // the disk of the ZIP64 end record
        put64(out, zip64EndOffset);
        put32(out, 1);  // disks in all
    }
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(entryCount, kMax16));
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, count16);
    put16(out, count16);
    put32(out, field32(size));
    put32(out, field32(offset));
    put16(out, 0);  // comment length
    return out;
}

}  // namespace veskalpkg::archive
