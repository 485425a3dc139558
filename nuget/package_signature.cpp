/*
 * Checks a signed package by working out the hash it had before it was signed.
 * readPackageSignature finds the ZIP directory from the file's end, requires the signature to be
 * the last entry and stored uncompressed, and hashes the rest with counts, sizes and offsets set
 * back in memory; the file is not changed. signedPackageHash takes the stated hash from the signed
 * content. verifyPackageSignature compares the two, then checks the signature's digests and its
 * time stamp, and stops at the first failure.
 */
#include "nuget/package_signature.h"

#include <cstdint>
#include <vector>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "signing/pkcs7.h"
#include "util/base64.h"
#include "util/text.h"

namespace veskalpkg::nuget {

namespace {

constexpr std::string_view kSignatureName = ".signature.p7s";
// The marks are written as little-endian numbers: this one stands in the file as the bytes 50 4b
// 05 06, "PK" first.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The sizes are those of the fixed parts; names, extra fields and comments come on top.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

// Does not check the range: the caller makes sure that at + width lies within `data`, and the
// width is at most 8. It goes from the last byte to the first, so 50 4b 05 06 gives 0x06054b50.
std::uint64_t readLe(std::string_view data, size_t at, size_t width) {
    std::uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// Overwrites bytes in place and never changes the length, so the other offsets in the record stay
// valid.
void writeLe(std::string& data, size_t at, size_t width, std::uint64_t v) {
    for (size_t i = 0; i < width; ++i) data[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

Error unexpected(const std::string& what) {
    return Error("the package is not laid out as a signed package: " + what);
}

Result<std::string> readAt(platform::InputFile& file, std::uint64_t offset, size_t size) {
    TRY(file.seekTo(offset));
    std::string out(size, '\0');
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full; 0
    // bytes means the file has ended.
    for (size_t done = 0; done < size;) {
        size_t n = 0;
        TRY_ASSIGN(n, file.read(out.data() + done, size - done));
        if (n == 0) return unexpected("it ends early");
        done += n;
    }
    return out;
}

}  // namespace

Result<PackageSignatureParts> readPackageSignature(const std::string& packagePath) {
    auto opened = platform::InputFile::open(packagePath);
    if (!opened) return opened.error();
    platform::InputFile& file = *opened;
    const std::uint64_t size = file.size();
    // The end record, found from the file's end (a comment may follow it).
    const size_t tailSize = static_cast<size_t>(std::min<std::uint64_t>(size, 65535 + kEndSize));
    std::string tail;
    TRY_ASSIGN(tail, readAt(file, size - tailSize, tailSize));
    size_t endAt = std::string::npos;
    // Starts at the last place where a whole record fits and goes backwards. The + 1 makes up for
    // the i-- in the condition: a tail of exactly 22 bytes is tested at 0, a shorter one not at
    // all.
    for (size_t i = tailSize >= kEndSize ? tailSize - kEndSize + 1 : 0; i-- > 0;) {
        if (readLe(tail, i, 4) == kEndSignature) {
            endAt = i;
            break;
        }
    }
    if (endAt == std::string::npos) return unexpected("no end of central directory record");
    // Runs to the end of the file, so a comment is part of it and is hashed too.
    std::string end = tail.substr(endAt);
    const std::uint64_t endOffset = size - tailSize + endAt;
    std::uint64_t entries = readLe(end, 10, 2);
    std::uint64_t cdSize = readLe(end, 12, 4);
    std::uint64_t cdOffset = readLe(end, 16, 4);
    std::string zip64End;
    std::string zip64Locator;
    // A ZIP64 locator stands directly before the end record; the test keeps the subtraction from
    // wrapping in a tiny file.
    if (endOffset >= kZip64LocatorSize) {
        TRY_ASSIGN(zip64Locator, readAt(file, endOffset - kZip64LocatorSize, kZip64LocatorSize));
        if (readLe(zip64Locator, 0, 4) == kZip64LocatorSignature) {
            const std::uint64_t at = readLe(zip64Locator, 8, 8);
            TRY_ASSIGN(zip64End, readAt(file, at, kZip64EndSize));
            if (readLe(zip64End, 0, 4) != kZip64EndSignature) {
                return unexpected("a ZIP64 locator pointing at no ZIP64 record");
            }
            // The ZIP64 record's values replace the short ones, which may be mere markers when a
            // number does not fit them.
            entries = readLe(zip64End, 32, 8);
            cdSize = readLe(zip64End, 40, 8);
            cdOffset = readLe(zip64End, 48, 8);
        } else {
            // These 20 bytes belong to something else. zip64End stays empty, which later tells
            // that there are no ZIP64 records to adjust.
            zip64Locator.clear();
        }
    }
    // The offset is tested first, so size - cdOffset cannot wrap. The limit of 2 GiB bounds the
    // memory the directory takes.
    if (cdOffset > size || cdSize > size - cdOffset || cdSize > (std::uint64_t{1} << 31)) {
        return unexpected("a central directory out of range");
    }
    std::string cd;
    TRY_ASSIGN(cd, readAt(file, cdOffset, static_cast<size_t>(cdSize)));

    // The records in order; the signature's must be the last.
    size_t at = 0;
    size_t lastRecord = 0;
    std::uint64_t lastLocalOffset = 0;
    // The highest local offset among the other entries: being last in the directory does not show
    // that the signature is also last in the file.
    std::uint64_t maxOtherLocal = 0;
    bool signatureLast = false;
    std::uint64_t signatureDataSize = 0;
    std::uint64_t method = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        // The count and the lengths come from the file, so the fixed part is checked before the
        // lengths are read from it, and then the whole record.
        if (at + kCentralSize > cd.size() || readLe(cd, at, 4) != kCentralSignature) {
            return unexpected("a damaged central directory");
        }
        const size_t nameLength = readLe(cd, at + 28, 2);
        const size_t extraLength = readLe(cd, at + 30, 2);
        const size_t commentLength = readLe(cd, at + 32, 2);
        const size_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (at + recordSize > cd.size()) return unexpected("a damaged central directory");
        const std::string_view name(cd.data() + at + kCentralSize, nameLength);
        std::uint64_t localOffset = readLe(cd, at + 42, 4);
        std::uint64_t compressed = readLe(cd, at + 20, 4);
        if (localOffset == 0xFFFFFFFF || compressed == 0xFFFFFFFF) {
            // The signature is small and lies below 4 GiB only in small packages;
            // an entry whose values moved to ZIP64 fields is never it.
            if (name == kSignatureName) return unexpected("a signature entry in ZIP64 form");
            localOffset = 0;
        }
        // Set anew for each record, so after the loop it speaks of the last one. With no entries
        // it stays false and the package is refused.
        signatureLast = name == kSignatureName;
        if (signatureLast) {
            lastLocalOffset = localOffset;
            signatureDataSize = compressed;
            method = readLe(cd, at + 10, 2);
        } else {
            maxOtherLocal = std::max(maxOtherLocal, localOffset);
        }
        // Where the signature's record begins; the directory is cut here for the hash.
        lastRecord = at;
        at += recordSize;
    }
    if (!signatureLast) {
        return unexpected("its last central directory record is not " +
                          std::string(kSignatureName));
    }
    // Method 0 means stored, so the bytes in the file are the signature itself.
    if (method != 0) return unexpected("the signature entry is compressed");
    // A package holding nothing but a signature at offset 0 is refused here as well, since 0 >= 0.
    if (maxOtherLocal >= lastLocalOffset) return unexpected("the signature entry is not the last");
    std::string header;
    TRY_ASSIGN(header, readAt(file, lastLocalOffset, kLocalSize));
    if (readLe(header, 0, 4) != kLocalSignature)
        return unexpected("no local header of the signature");
    // The lengths of name and extra field are taken from the local header, as its extra field can
    // differ from the directory's. With the header at 1000, a name of 14 bytes and no extra field,
    // the data begins at 1044.
    const std::uint64_t dataOffset =
        lastLocalOffset + kLocalSize + readLe(header, 26, 2) + readLe(header, 28, 2);
    // Nothing (no data descriptor) between the signature's data and the
    // central directory.
    if (dataOffset + signatureDataSize != cdOffset) {
        return unexpected("the signature entry does not end where the central directory begins");
    }
    PackageSignatureParts parts;
    TRY_ASSIGN(parts.signature, readAt(file, dataOffset, static_cast<size_t>(signatureDataSize)));

    // The package as it was: the entries before the signature's, the directory
    // without its record, the end records adjusted.
    const std::uint64_t removedLocal = cdOffset - lastLocalOffset;
    const std::uint64_t removedRecord = cd.size() - lastRecord;
    auto sha = platform::crypto::Sha256::create();
    if (!sha) return sha.error();
    // The reads above moved the file position, so hashing has to go back to the start.
    TRY(file.seekTo(0));
    std::vector<char> buffer(1 << 16);
    // Hashes in pieces of up to 64 KiB, so a large package is not held in memory, and stops
    // exactly where the signature's header begins.
    for (std::uint64_t left = lastLocalOffset; left > 0;) {
        size_t n = 0;
        TRY_ASSIGN(n, file.read(buffer.data(),
                                static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()))));
        if (n == 0) return unexpected("it ends early");
        TRY(sha->update(std::string_view(buffer.data(), n)));
        left -= n;
    }
    // The parts are hashed in the order of the file: entries, directory, ZIP64 records if any, end
    // record. Another order would give another hash.
    TRY(sha->update(std::string_view(cd).substr(0, lastRecord)));
    if (!zip64End.empty()) {
        // The record counts entries twice, for this disk and in total; both lose one.
        writeLe(zip64End, 24, 8, readLe(zip64End, 24, 8) - 1);
        writeLe(zip64End, 32, 8, entries - 1);
        writeLe(zip64End, 40, 8, cdSize - removedRecord);
        // Without the signature's entry the directory begins where that entry began.
        writeLe(zip64End, 48, 8, lastLocalOffset);
        // The ZIP64 record lies after the directory and so moves up by both removed parts. With a
        // directory of 300 bytes and a signature record of 60, it goes from 10344 to 10344 - 9044
        // - 60 = 1240, which is 1000 + 240.
        writeLe(zip64Locator, 8, 8, readLe(zip64Locator, 8, 8) - removedLocal - removedRecord);
        // The ZIP64 record's own extensible data, if any, goes along unchanged.
        const std::uint64_t zip64At = readLe(zip64Locator, 8, 8) + removedLocal + removedRecord;
        const std::uint64_t zip64Length = endOffset - kZip64LocatorSize - zip64At;
        std::string whole;
        TRY_ASSIGN(whole, readAt(file, zip64At, static_cast<size_t>(zip64Length)));
        // Replaces just the 56 fixed bytes with the adjusted ones.
        whole.replace(0, kZip64EndSize, zip64End);
        TRY(sha->update(whole));
        TRY(sha->update(zip64Locator));
    }
    // Values that moved to the ZIP64 record stay marked as such.
    for (const size_t offset : {8, 10}) {
        if (readLe(end, offset, 2) != 0xFFFF) writeLe(end, offset, 2, readLe(end, offset, 2) - 1);
    }
    if (readLe(end, 12, 4) != 0xFFFFFFFF) writeLe(end, 12, 4, readLe(end, 12, 4) - removedRecord);
    if (readLe(end, 16, 4) != 0xFFFFFFFF) writeLe(end, 16, 4, lastLocalOffset);
    TRY(sha->update(end));
    TRY_ASSIGN(parts.contentHash, sha->finish());
    return parts;
}

// Returns the hash as raw bytes, not as Base64 text, so it can be compared with contentHash
// directly.
Result<std::string> signedPackageHash(std::string_view content) {
    // Header lines of "name:value"; a blank line follows the version and the
    // hashes. NuGet ends them with a line feed (a carriage return before it is
    // taken too).
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const size_t eol = content.find('\n');
        std::string_view line = content.substr(0, eol);
        if (endsWith(line, "\r")) line.remove_suffix(1);
        lines.push_back(line);
        // The lines are views into the caller's content. Without a last line feed the rest counts
        // as a line, and the empty view ends the loop.
        content = eol == std::string_view::npos ? std::string_view() : content.substr(eol + 1);
    }
    if (lines.empty() || lines[0] != "Version:1") {
        return Error("the signature's content is not NuGet's of version 1");
    }
    constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1-Hash:";
    for (std::string_view line : lines) {
        if (startsWith(line, kSha256)) {
            const auto hash = fromBase64(line.substr(kSha256.size()));
            // The first line with this name decides: if its value is not Base64 or has the wrong
            // length, later lines are not tried.
            if (!hash || hash->size() != platform::crypto::kSha256Size) break;
            return *hash;
        }
    }
    return Error("the signature's content states no SHA-256 hash of the package");
}

Result<void> verifyPackageSignature(const std::string& packagePath) {
    const std::string failed = "signature check failed for " + packagePath;
    PackageSignatureParts parts;
    TRY_ASSIGN(parts, readPackageSignature(packagePath).wrapError(failed));
    signing::SignedData signedData;
    TRY_ASSIGN(signedData, signing::parseSignedData(parts.signature)
                               .wrapError(failed + ": its signature cannot be read"));
    // Checked before the content is read as header lines, so content of another type gets its own
    // message.
    if (signedData.contentType != signing::kOidData) {
        return Error(failed + ": its signature is not over a NuGet signature content");
    }
    std::string stated;
    TRY_ASSIGN(stated, signedPackageHash(signedData.digestedContent).wrapError(failed));
    if (stated != parts.contentHash) {
        return Error(failed +
                     ": the hash its signature states is not that of the package: it was "
                     "changed after it was signed");
    }
    // Up to here the stated hash was taken as it stands; now the signature's own digests are
    // checked.
    TRY(signing::checkContentDigests(signedData)
            .wrapError(failed + ": its signature is inconsistent"));
    // There are three outcomes: an error for a stamp that does not hold, false for none at all,
    // and true. The first two are both refused, with different messages. The stamp asked for is
    // the first signer's.
    bool stamped = false;
    TRY_ASSIGN(stamped, signing::checkTimeStamp(signedData.signers.front())
                            .wrapError(failed + ": its time stamp does not hold"));
    if (!stamped) {
        return Error(failed +
                     ": its signature has no time stamp, so it would end with the certificate's "
                     "validity");
    }
    return {};
}

}  // namespace veskalpkg::nuget
