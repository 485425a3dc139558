#include "intune/intunewin_writer.h"

#include <memory>

#include "archive/zip_writer.h"
#include "intune/install_ps1.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "util/paths.h"
#include "util/text.h"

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
constexpr size_t kBlockSize = 1 << 20;

// Encrypts `contentPath` into `encryptedPath`, laid out as HMAC, IV, ciphertext.
// The HMAC is known only at the end, so its place is kept and filled in last.
Result<EncryptionInfo> encryptContent(const std::string& contentPath,
                                      const std::string& encryptedPath) {
    EncryptionInfo info;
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

    auto in = platform::InputFile::open(contentPath);
    if (!in) return in.error();
    auto out = platform::OutputFile::create(encryptedPath);
    if (!out) return out.error();
    if (auto r = out->write(std::string(crypto::kSha256Size, '\0')); !r) return r.error();
    if (auto r = out->write(info.initializationVector); !r) return r.error();
    if (auto r = hmac->update(info.initializationVector); !r) return r.error();

    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    std::string ciphertext;
    for (bool last = false; !last;) {
        auto n = in->read(buffer.get(), kBlockSize);
        if (!n) return n.error();
        const std::string_view plaintext(buffer.get(), *n);
        last = plaintext.empty();
        info.unencryptedContentSize += plaintext.size();
        ciphertext.clear();
        if (auto r = digest->update(plaintext); !r) return r.error();
        if (auto r = last ? aes->finish(ciphertext) : aes->update(plaintext, ciphertext); !r) {
            return r.error();
        }
        if (auto r = hmac->update(ciphertext); !r) return r.error();
        if (auto r = out->write(ciphertext); !r) return r.error();
    }

    auto mac = hmac->finish();
    if (!mac) return mac.error();
    info.mac = std::move(*mac);
    auto fileDigest = digest->finish();
    if (!fileDigest) return fileDigest.error();
    info.fileDigest = std::move(*fileDigest);
    if (auto r = out->writeAt(0, info.mac); !r) return r.error();
    if (auto r = out->close(); !r) return r.error();
    return info;
}

// The package itself, written under a name of its own until it is finished: a
// package it could not finish never reaches `outputPath`.
Result<void> writePackage(const std::string& encryptedPath, const std::string& detection,
                          const std::string& outputPath, archive::DosTime time) {
    auto zip = archive::ZipWriter::create(outputPath, time);
    if (!zip) return zip.error();
    if (auto r = zip->addFile(std::string(kContentsFolder) + std::string(kEncryptedFileName),
                              encryptedPath, archive::Method::stored);
        !r) {
        return r;
    }
    if (auto r = zip->addBytes(std::string(kDetectionXmlEntry), detection, archive::Method::stored);
        !r) {
        return r;
    }
    return zip->finish();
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

Result<void> writeIntuneWin(const std::string& contentDir, const std::string& scratchDir,
                            const std::string& outputPath) {
    const archive::DosTime now = archive::dosTimeNow();
    const std::string contentZip = joinPath({scratchDir, "content.zip"});
    if (auto r = archive::zipFolder(contentDir, contentZip, now); !r) {
        return Error::wrap("failed to compress the content", r.error());
    }
    const std::string encrypted = joinPath({scratchDir, kEncryptedFileName});
    auto info = encryptContent(contentZip, encrypted);
    if (!info) return Error::wrap("failed to encrypt the content", info.error());
    // The plain content is not needed any more: give its space back before the
    // package takes as much again.
    (void)platform::removeFile(contentZip);
    if (auto r = writePackage(encrypted, detectionXml(*info), outputPath, now); !r) {
        return Error::wrap("failed to write the package", r.error());
    }
    return {};
}

}  // namespace veskalpkg::intune
