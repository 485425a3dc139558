#include "intune/intunewin_writer.h"

#include <memory>

#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "intune/install_ps1.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/worker.h"
#include "util/base64.h"
#include "util/paths.h"

namespace veskalpkg::intune {

namespace {

namespace crypto = platform::crypto;

// The names inside the package that Intune looks for.
constexpr std::string_view kEncryptedFileName = "IntunePackage.intunewin";
constexpr std::string_view kContentsFolder = "IntuneWinPackage/Contents/";
constexpr std::string_view kDetectionXmlEntry = "IntuneWinPackage/Metadata/Detection.xml";
// The format version the package declares, as other writers of the format do.
constexpr std::string_view kToolVersion = "1.8.4.0";

constexpr size_t kHmacKeySize = 32;
// Large enough for AES and SHA-256 to run at full speed and for the hand-over
// between the threads to cost nothing; small enough that the few blocks on their
// way are no burden.
constexpr size_t kBlockSize = 1 << 20;

// One block of the content on its way: read, encrypted and written by the
// caller's thread, then hashed and authenticated by the worker, which must be
// done with it before it is read into again.
struct Block {
    std::unique_ptr<char[]> plaintext{new char[kBlockSize]};
    size_t size = 0;
    std::string ciphertext;
    std::uint64_t ticket = 0;  // the worker's job on it
};

// What encryptContent learns besides the keys: the CRC-32 of what it wrote.
struct Encrypted {
    EncryptionInfo info;
    std::uint32_t crc32 = 0;  // of the IV and the ciphertext
};

// Encrypts `content` into `entry` as IV and ciphertext, behind the room kept for
// the HMAC, which is known only at the end. The content is read once: each block
// is read, encrypted and written on this thread while the worker takes the
// digest of the plaintext, the HMAC and the CRC-32 of the ciphertext of the
// block before, so the two halves of the work overlap. Two blocks are on their
// way at most.
Result<Encrypted> encryptContent(archive::ZipStreamReader& content,
                                 archive::ZipWriter::StoredEntry& entry,
                                 const archive::ReadProgress& progress) {
    Encrypted result;
    EncryptionInfo& info = result.info;
    for (auto [bytes, size] : {std::pair{&info.encryptionKey, crypto::kAes256KeySize},
                               std::pair{&info.macKey, kHmacKeySize},
                               std::pair{&info.initializationVector, crypto::kAesBlockSize}}) {
        auto random = crypto::randomBytes(size);
        if (!random) return random.error();
        *bytes = std::move(*random);
    }
    auto aes = crypto::Aes256CbcEncryptor::create(info.encryptionKey, info.initializationVector);
    if (!aes) return aes.error();
    auto hmac = crypto::HmacSha256::create(info.macKey);
    if (!hmac) return hmac.error();
    auto digest = crypto::Sha256::create();
    if (!digest) return digest.error();
    if (auto r = entry.write(info.initializationVector); !r) return r.error();
    if (auto r = hmac->update(info.initializationVector); !r) return r.error();
    result.crc32 = archive::crc32Update(0, info.initializationVector);

    Block blocks[2];
    // Declared after everything its jobs use, so that it ends first on every way out.
    platform::Worker worker;
    for (std::uint64_t i = 0;; ++i) {
        Block& block = blocks[i % 2];
        if (auto r = worker.wait(block.ticket); !r) return r.error();
        auto n = content.read(block.plaintext.get(), kBlockSize);
        if (!n) return n.error();
        block.size = *n;
        const std::string_view plaintext(block.plaintext.get(), block.size);
        const bool last = plaintext.empty();
        block.ciphertext.clear();
        if (auto r =
                last ? aes->finish(block.ciphertext) : aes->update(plaintext, block.ciphertext);
            !r) {
            return r.error();
        }
        if (auto r = entry.write(block.ciphertext); !r) return r.error();
        info.unencryptedContentSize += block.size;
        if (progress && !last) progress(block.size);
        block.ticket = worker.submit([&digest = *digest, &hmac = *hmac, &crc = result.crc32,
                                      &block]() -> Result<void> {
            if (auto r = digest.update(std::string_view(block.plaintext.get(), block.size)); !r) {
                return r;
            }
            crc = archive::crc32Update(crc, block.ciphertext);
            return hmac.update(block.ciphertext);
        });
        if (last) break;
    }
    if (auto r = worker.waitAll(); !r) return r.error();

    auto mac = hmac->finish();
    if (!mac) return mac.error();
    info.mac = std::move(*mac);
    auto fileDigest = digest->finish();
    if (!fileDigest) return fileDigest.error();
    info.fileDigest = std::move(*fileDigest);
    return result;
}

}  // namespace

std::string detectionXml(const EncryptionInfo& info) {
    const std::string setupFile(kInstallScriptName);
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    xml += "<ApplicationInfo ToolVersion=\"" + std::string(kToolVersion) + "\">\n";
    xml += "  <Name>" + setupFile + "</Name>\n";
    xml += "  <UnencryptedContentSize>" + std::to_string(info.unencryptedContentSize) +
           "</UnencryptedContentSize>\n";
    xml += "  <FileName>" + std::string(kEncryptedFileName) + "</FileName>\n";
    xml += "  <SetupFile>" + setupFile + "</SetupFile>\n";
    xml += "  <EncryptionInfo>\n";
    xml += "    <EncryptionKey>" + base64(info.encryptionKey) + "</EncryptionKey>\n";
    xml += "    <MacKey>" + base64(info.macKey) + "</MacKey>\n";
    xml += "    <InitializationVector>" + base64(info.initializationVector) +
           "</InitializationVector>\n";
    xml += "    <Mac>" + base64(info.mac) + "</Mac>\n";
    xml += "    <ProfileIdentifier>ProfileVersion1</ProfileIdentifier>\n";
    xml += "    <FileDigest>" + base64(info.fileDigest) + "</FileDigest>\n";
    xml += "    <FileDigestAlgorithm>SHA256</FileDigestAlgorithm>\n";
    xml += "  </EncryptionInfo>\n";
    xml += "</ApplicationInfo>\n";
    return xml;
}

// The package is written under a name of its own until it is finished: a
// package it could not finish never reaches `outputPath`.
Result<void> writeIntuneWin(archive::ZipStreamReader& content, const std::string& outputPath,
                            archive::DosTime time, const archive::ReadProgress& progress) {
    auto zip = archive::ZipWriter::create(outputPath, time);
    if (!zip) return Error::wrap("failed to write the package", zip.error());
    // HMAC, IV, then the content padded to whole blocks (at least one byte of
    // padding).
    const std::uint64_t encryptedSize =
        crypto::kSha256Size + crypto::kAesBlockSize +
        (content.size() / crypto::kAesBlockSize + 1) * crypto::kAesBlockSize;
    auto entry = zip->beginStored(std::string(kContentsFolder) + std::string(kEncryptedFileName),
                                  encryptedSize, crypto::kSha256Size);
    if (!entry) return Error::wrap("failed to write the package", entry.error());
    auto encrypted = encryptContent(content, *entry, progress);
    if (!encrypted) return Error::wrap("failed to encrypt the content", encrypted.error());
    const EncryptionInfo& info = encrypted->info;
    if (auto r = entry->finish(info.mac, encrypted->crc32); !r) {
        return Error::wrap("failed to write the package", r.error());
    }
    if (auto r = zip->addBytes(std::string(kDetectionXmlEntry), detectionXml(info),
                               archive::Method::stored);
        !r) {
        return Error::wrap("failed to write the package", r.error());
    }
    if (auto r = zip->finish(); !r) return Error::wrap("failed to write the package", r.error());
    return {};
}

}  // namespace veskalpkg::intune
