/*
 * Builds signed PowerShell scripts and signed NuGet packages without any key: DER is put together
 * from nested strings, and the places for signature values hold SHA-256 hashes. signScriptBytes()
 * cuts an old block, digests the remaining text, wraps the digest in a SignedData and appends it
 * as base64 comment lines. For a package the order is packageHashOf() on the unsigned bytes,
 * packageSignature() on that hash, then addPackageSignature() to insert the result. Both paths
 * meet in stampedSignedData(), which works out the signature value first so that a time stamp can
 * cover it. Serials, times and names are fixed, so equal input gives equal output.
 */
#include "tests/signing/fake_signature.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

#include "signing/script_text.h"
#include "util/base64.h"
#include "util/text.h"

namespace veskalpkg::testing {

namespace {

// Encodes one DER element: tag, length, content. Lengths below 128 take a single byte; longer ones
// take 0x80 plus the number of length bytes, then the length with its high byte first. 300 bytes
// of content gives 82 01 2C after the tag.
std::string tlv(std::uint8_t tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        // Inserting at the front turns low-byte-first extraction into high-byte-first output and
        // leaves no leading zero byte, which DER requires.
        for (size_t v = n; v > 0; v >>= 8)
            length.insert(length.begin(), static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    out.append(content);
    return out;
}

std::string seq(std::string_view content) { return tlv(0x30, content); }
std::string set(std::string_view content) { return tlv(0x31, content); }
std::string octets(std::string_view content) { return tlv(0x04, content); }
// Holds one content byte, so the value must stay within 0 to 127: a set top bit would read as a
// negative INTEGER, and higher bits would be lost.
std::string integer(unsigned value) { return tlv(0x02, std::string(1, static_cast<char>(value))); }

// Turns dotted text into an OBJECT IDENTIFIER. The input must be digits and dots with at least two
// arcs, since parts[0] and parts[1] are read without a check.
std::string oid(std::string_view dotted) {
    std::vector<std::uint64_t> parts;
    std::uint64_t v = 0;
    for (const char c : dotted) {
        if (c == '.') {
            parts.push_back(v);
            v = 0;
        } else {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    parts.push_back(v);
    // The first two arcs share one byte: 2.16 becomes 2 * 40 + 16 = 96, or 0x60.
    std::string out(1, static_cast<char>(parts[0] * 40 + parts[1]));
    for (size_t i = 2; i < parts.size(); ++i) {
        // Later arcs are written in base 128, high group first, with the top bit set on all but
        // the last byte. 840 is 6 * 128 + 72, so it becomes 86 48.
        std::string base128(1, static_cast<char>(parts[i] & 0x7F));
        for (std::uint64_t rest = parts[i] >> 7; rest > 0; rest >>= 7) {
            base128.insert(base128.begin(), static_cast<char>(0x80 | (rest & 0x7F)));
        }
        out += base128;
    }
    return tlv(0x06, out);
}

const std::string kSha256Oid = "2.16.840.1.101.3.4.2.1";

// SHA-256 of its own (FIPS 180-4): the stand-ins start for every signing and
// pack, and loading the platform's cryptography library would cost each start
// more than all the hashing.
std::string sha256(std::string_view data) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string m(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the bit count in eight bytes, high
    // byte first. A 3-byte message fills one block; a 56-byte one has no room left for the count
    // and spills into a second. The count was taken from `data` because `m` grows here.
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
    // n must be between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
    // 32-bit value.
    const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int j = 0; j < 4; ++j) {
                // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended
                // and overwrite the bytes already shifted in.
                w[i] = (w[i] << 8) | static_cast<unsigned char>(m[block + 4 * i + j]);
            }
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = h[i];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // The working variables move up by one only after t1, s0 and maj have been computed
            // from the old values. After the move v[4] holds the former v[3], which is why t1 is
            // added to it.
            for (int j = 7; j > 0; --j) v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + s0 + maj;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::string out;
    for (const std::uint32_t word : h) {
        for (int i = 3; i >= 0; --i) out += static_cast<char>((word >> (8 * i)) & 0xFF);
    }
    return out;
}

// The parameters are an explicit NULL (05 00), not left out.
std::string algorithm(const std::string& dotted) { return seq(oid(dotted) + tlv(0x05, "")); }

std::string attribute(const std::string& type, std::string_view value) {
    return seq(oid(type) + set(value));
}

// A Name of one common name, and an issuer-and-serial identifying a signer.
std::string signerId(std::string_view name) {
    const std::string issuer = seq(set(seq(oid("2.5.4.3") + tlv(0x0C, name))));
    return seq(issuer + integer(1));
}

// SignedData over `content` (the element [0] holds), whose digest covers
// `digested`, with one signer.
std::string signedData(const std::string& contentType, const std::string& content,
                       std::string_view digested, std::string_view signerName,
                       const std::string& unsignedAttributes) {
    // These bytes must stay identical to the ones stampedSignedData() builds, in content and
    // order, because the signature value is derived from them.
    const std::string signedAttributes =
        attribute("1.2.840.113549.1.9.3", oid(contentType)) +
        attribute("1.2.840.113549.1.9.4", octets(sha256(digested)));
    // Not a signature anyone could check; only its digest is read.
    const std::string signature = sha256("signature over " + signedAttributes) +
                                  sha256(signedAttributes + " by " + std::string(signerName));
    // The algorithm named for the signature is RSA, and two joined SHA-256 results give a value of
    // 64 bytes.
    std::string signer = integer(1) + signerId(signerName) + algorithm(kSha256Oid) +
                         tlv(0xA0, signedAttributes) + algorithm("1.2.840.113549.1.1.1") +
                         octets(signature);
    // With no unsigned attributes the [1] element is left out altogether instead of being written
    // empty.
    if (!unsignedAttributes.empty()) {
        signer += tlv(0xA1, unsignedAttributes);
    }
    // The signer set follows the content directly: no certificates are included.
    const std::string body = integer(1) + set(algorithm(kSha256Oid)) +
                             seq(oid(contentType) + tlv(0xA0, content)) + set(seq(signer));
    return seq(oid("1.2.840.113549.1.7.2") + tlv(0xA0, seq(body)));
}

// The signature value of the one signer of a SignedData signedData() made.
std::string signatureValueOf(const std::string& signedAttributes, std::string_view signerName) {
    // Must give the same bytes as the expression in signedData(). If only one of them changed, the
    // time stamp would cover a value the signer does not hold.
    return sha256("signature over " + signedAttributes) +
           sha256(signedAttributes + " by " + std::string(signerName));
}

// The unsigned attribute holding a time stamp over `signature`.
std::string timeStampAttribute(std::string_view signature, const std::string& tokenType,
                               bool legacy) {
    // A countersignature is itself a signer structure placed in an attribute, with the digest of
    // the outer signature as its message digest. `tokenType` plays no part in this form.
    if (legacy) {
        const std::string attrs = attribute("1.2.840.113549.1.9.3", oid("1.2.840.113549.1.7.1")) +
                                  attribute("1.2.840.113549.1.9.5", tlv(0x17, "240101000000Z")) +
                                  attribute("1.2.840.113549.1.9.4", octets(sha256(signature)));
        const std::string counter =
            seq(integer(1) + signerId("Stand-in Time Stamps") + algorithm(kSha256Oid) +
                tlv(0xA0, attrs) + algorithm("1.2.840.113549.1.1.1") +
                octets(sha256("countersignature")));
        return attribute("1.2.840.113549.1.9.6", counter);
    }
    // The time-stamp info carries the hash of the signature as its imprint, serial 7 and a fixed
    // time, the same moment as in the legacy form but with a four-digit year.
    const std::string info =
        seq(integer(1) + oid("1.2.3.4.1") + seq(algorithm(kSha256Oid) + octets(sha256(signature))) +
            integer(7) + tlv(0x18, "20240101000000Z"));
    // The token is a complete SignedData of its own. Its content is wrapped in an OCTET STRING,
    // while the digest covers only the bytes inside; the empty last argument keeps it from being
    // stamped in turn.
    const std::string token =
        signedData("1.2.840.113549.1.9.16.1.4", octets(info), info, "Stand-in Time Stamps", "");
    return attribute(tokenType, token);
}

// A SignedData with a time stamp over its own signature: the signature value
// depends only on the signed attributes, so it is known before the stamp.
std::string stampedSignedData(const std::string& contentType, const std::string& content,
                              std::string_view digested, const std::string& tokenType,
                              const FakeSignatureOptions& options) {
    const std::string signerName = "Stand-in Signer";
    std::string unsignedAttributes;
    // Without a time stamp the string stays empty, and signedData() then writes no unsigned
    // attributes.
    if (options.timeStamped) {
        const std::string signedAttributes =
            attribute("1.2.840.113549.1.9.3", oid(contentType)) +
            attribute("1.2.840.113549.1.9.4", octets(sha256(digested)));
        unsignedAttributes = timeStampAttribute(signatureValueOf(signedAttributes, signerName),
                                                tokenType, options.legacyTimeStamp);
    }
    return signedData(contentType, content, digested, signerName, unsignedAttributes);
}

void appendUnit(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// Reads little-endian by starting at the highest byte. The caller must make sure that at + width
// lies within the data, and a width above 4 would lose the upper bytes.
std::uint32_t readLe(std::string_view data, size_t at, size_t width) {
    std::uint32_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// Writes the low `width` bytes, lowest first, and drops anything above them: 0x04034b50 in four
// bytes comes out as 50 4B 03 04.
void putLe(std::string& out, std::uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string signScriptBytes(std::string_view script, const FakeSignatureOptions& options) {
    const bool utf16 = startsWith(script, "\xFF\xFE");
    // What stays of the script: everything before an old block and its CRLF.
    const std::string begin = "\r\n" + std::string(signing::kSignatureBlockBegin);
    std::string marker;
    // The search compares raw bytes, so for UTF-16 the marker has to be spelled as two bytes per
    // character.
    if (utf16) {
        for (const char c : begin) appendUnit(marker, static_cast<unsigned char>(c));
    } else {
        marker = begin;
    }
    std::string_view text = script;
    for (size_t from = 0;;) {
        const size_t at = script.find(marker, from);
        if (at == std::string_view::npos) break;
        // In UTF-16 a match at an odd offset straddles two code units and is not real text, so the
        // search resumes one byte later.
        if (!utf16 || at % 2 == 0) {
            text = script.substr(0, at);
            break;
        }
        from = at + 1;
    }
    auto split = signing::splitSignedScript(text);
    if (!split) throw std::runtime_error(split.error().message());
    const std::string digest = sha256(split->digested);
    // SpcIndirectDataContent: PowerShell's subject interface package and the digest.
    const std::string sipInfo = seq(
        integer(1) + octets("\x1F\xCC\x3B\x60\x59\x4B\x08\x4E\xB7\x24\xD2\xC6\x29\x7E\xF3\x51") +
        integer(0) + integer(0) + integer(0) + integer(0) + integer(0));
    // Kept without its outer SEQUENCE because both forms are needed: the wrapped one as content,
    // the bare one as the bytes to digest.
    const std::string indirectValue =
        seq(oid("1.3.6.1.4.1.311.2.1.30") + sipInfo) + seq(algorithm(kSha256Oid) + octets(digest));
    const std::string indirect = seq(indirectValue);
    // Authenticode digests the value of its content's SEQUENCE.
    const std::string p7 = stampedSignedData("1.3.6.1.4.1.311.2.1.4", indirect, indirectValue,
                                             "1.3.6.1.4.1.311.3.3.1", options);
    const std::string b64 = base64(p7);
    std::string block = "\r\n" + std::string(signing::kSignatureBlockBegin) + "\r\n";
    // substr() shortens the last piece by itself: 2000 characters give 31 full lines and one of
    // 16.
    for (size_t i = 0; i < b64.size(); i += 64) block += "# " + b64.substr(i, 64) + "\r\n";
    block += std::string(signing::kSignatureBlockEnd) + "\r\n";
    std::string out(text);
    // The block takes the script's own encoding and starts with the same CRLF and marker that the
    // search above looks for, so signing the result again cuts it off first.
    if (utf16) {
        for (const char c : block) appendUnit(out, static_cast<unsigned char>(c));
    } else {
        out += block;
    }
    return out;
}

// Expects the raw hash bytes that packageHashOf() returns, not hex text, since they are
// base64-encoded here. The digest covers the bare text, while the SignedData holds it inside an
// OCTET STRING.
std::string packageSignature(std::string_view packageHash, const FakeSignatureOptions& options) {
    const std::string content =
        "Version:1\n\n2.16.840.1.101.3.4.2.1-Hash:" + base64(packageHash) + "\n\n";
    return stampedSignedData("1.2.840.113549.1.7.1", octets(content), content,
                             "1.2.840.113549.1.9.16.2.14", options);
}

std::string packageHashOf(std::string_view package) { return sha256(package); }

std::string addPackageSignature(std::string_view package, std::string_view signature) {
    if (package.size() < 22) throw std::runtime_error("not a ZIP file");
    // The end record is taken to be the last 22 bytes, which holds only when the archive has no
    // comment. Its signature is not checked.
    const size_t end = package.size() - 22;
    const std::uint32_t count = readLe(package, end + 10, 2);
    const std::uint32_t cdSize = readLe(package, end + 12, 4);
    const std::uint32_t cdOffset = readLe(package, end + 16, 4);
    const std::string name = ".signature.p7s";
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(signature.data()), static_cast<uInt>(signature.size())));
    std::string local;
    putLe(local, 0x04034b50, 4);
    putLe(local, 20, 2);  // version needed
    putLe(local, 0, 2);   // flags
    putLe(local, 0, 2);   // stored
    putLe(local, 0, 4);   // time and date
    putLe(local, crc, 4);
    // Compressed and uncompressed size are equal because the entry is stored.
    putLe(local, signature.size(), 4);
    putLe(local, signature.size(), 4);
    putLe(local, name.size(), 2);
    putLe(local, 0, 2);
    local += name;
    local.append(signature);
    std::string record;
    putLe(record, 0x02014b50, 4);
    putLe(record, 20, 2);  // made by
    // Version needed, flags, method and time repeat the values of the local header, so that the
    // two descriptions of the entry agree.
    putLe(record, 20, 2);
    putLe(record, 0, 2);
    putLe(record, 0, 2);
    putLe(record, 0, 4);
    putLe(record, crc, 4);
    putLe(record, signature.size(), 4);
    putLe(record, signature.size(), 4);
    putLe(record, name.size(), 2);
    putLe(record, 0, 2);  // extra
    putLe(record, 0, 2);  // comment
    putLe(record, 0, 2);  // disk
    putLe(record, 0, 2);  // internal attributes
    putLe(record, 0, 4);  // external attributes
    // The new entry starts where the central directory used to, so the old directory offset is its
    // position.
    putLe(record, cdOffset, 4);
    record += name;
    // Earlier entries keep their place, so their directory records are copied unchanged. With the
    // directory at 1000, 200 bytes long, and a 500-byte signature, the local part takes 30 + 14 +
    // 500 = 544 bytes, the directory moves to 1544 and grows by 46 + 14 to 260.
    std::string out(package.substr(0, cdOffset));
    out += local;
    out.append(package.substr(cdOffset, cdSize));
    out += record;
    std::string eocd;
    putLe(eocd, 0x06054b50, 4);
    putLe(eocd, 0, 2);
    putLe(eocd, 0, 2);
    // Written twice: the entries on this disk and the entries in total, which are the same in a
    // single-disk archive.
    putLe(eocd, count + 1, 2);
    putLe(eocd, count + 1, 2);
    putLe(eocd, cdSize + record.size(), 4);
    putLe(eocd, cdOffset + local.size(), 4);
    // A zero comment length keeps the end record at 22 bytes, the size this function itself relies
    // on when it reads a package.
    putLe(eocd, 0, 2);
    out += eocd;
    return out;
}

}  // namespace veskalpkg::testing
