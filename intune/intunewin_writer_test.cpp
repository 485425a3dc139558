/*
 * Checks the Detection.xml text against a fixed document, then writes real packages into a
 * temporary folder and takes them apart again. Each package test first puts its files under
 * content/, because wrap streams them from there into the writer. readPackage then splits the
 * result into the encrypted entry and the values the XML gives for it, so the tests can hold the
 * two against each other. Nothing is decrypted here: layout, sizes, MAC and freshness of the keys
 * are what is compared.
 */
#include "intune/intunewin_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "archive/zip_stream_reader.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"

namespace veskalpkg::intune {
namespace {

using testing::readArchive;
using testing::ReadEntry;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Counts upwards from `first`, one byte a step. The ranges used below do not overlap (0x00-0x1F,
// 0x20-0x3F, 0x40-0x4F, 0x50-0x6F, 0xE0-0xFF), so two fields swapped in the document would change
// the expected text.
std::string bytesFrom(unsigned char first, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char>(first + i);
    return out;
}

TEST(DetectionXml, TheWholeDocument) {
    EncryptionInfo info;
    info.encryptionKey = bytesFrom(0, 32);
    info.macKey = bytesFrom(0x20, 32);
    info.initializationVector = bytesFrom(0x40, 16);
    info.mac = bytesFrom(0x50, 32);
    info.fileDigest = bytesFrom(0xE0, 32);
    // This is 2^32, one more than 32 bits hold: a size narrowed on its way into the document would
    // come out as 0.
    info.unencryptedContentSize = 4294967296;
    EXPECT_EQ(detectionXml(info),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<ApplicationInfo ToolVersion=\"1.8.4.0\">\n"
              "  <Name>Install.ps1</Name>\n"
              "  <UnencryptedContentSize>4294967296</UnencryptedContentSize>\n"
              "  <FileName>IntunePackage.intunewin</FileName>\n"
              "  <SetupFile>Install.ps1</SetupFile>\n"
              "  <EncryptionInfo>\n"
              "    <EncryptionKey>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</EncryptionKey>\n"
              "    <MacKey>ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=</MacKey>\n"
              "    <InitializationVector>QEFCQ0RFRkdISUpLTE1OTw==</InitializationVector>\n"
              "    <Mac>UFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm8=</Mac>\n"
              "    <ProfileIdentifier>ProfileVersion1</ProfileIdentifier>\n"
              "    <FileDigest>4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=</FileDigest>\n"
              "    <FileDigestAlgorithm>SHA256</FileDigestAlgorithm>\n"
              "  </EncryptionInfo>\n"
              "</ApplicationInfo>\n");
}

// Takes in six bits a character and gives out a byte whenever eight are waiting. For "QE", 16 and
// 4 make 1028 in 12 bits; shifting out the 4 left over gives 0x40. Bits already used stay in
// `bits` and are masked off. The text must hold only base64 characters, since find would return
// npos for another; the pattern in readPackage sees to that.
std::string unbase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned long bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | alphabet.find(c);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Wraps the files of t/content named.
Result<void> wrap(const TempDir& t, const std::vector<std::string>& names,
                  const std::string& output) {
    const archive::DosTime time = archive::dosTime(2024, 5, 17, 12, 30, 44);
    std::vector<archive::ContentFile> files;
    for (const std::string& name : names) {
        files.push_back({name, t / ("content/" + name), std::nullopt});
    }
    auto content = archive::ZipStreamReader::open(files, time, t / "spool", 1);
    if (!content) return content.error();
    return writeIntuneWin(*content, output, time);
}

// The parts of one written package that the tests look at.
struct Package {
    std::vector<ReadEntry> entries;
    std::string encrypted;
    std::string xml;
    std::string key, macKey, iv, mac;
    unsigned long long contentSize = 0;
};

// A failure is recorded with ADD_FAILURE, as the ASSERT macros need a function returning void. The
// caller then gets a package whose later fields are still empty.
Package readPackage(const std::string& path) {
    Package p;
    p.entries = readArchive(readFile(path));
    if (p.entries.size() != 2) {
        ADD_FAILURE() << "entries: " << p.entries.size();
        return p;
    }
    p.encrypted = p.entries[0].data;
    p.xml = p.entries[1].data;
    std::smatch m;
    // [^]* crosses line feeds, which a dot would not. The lengths are those of padded base64: 44
    // characters for 32 bytes, 24 for 16. The elements must come in this order for the pattern to
    // match.
    const std::regex values(
        "<UnencryptedContentSize>([0-9]+)<[^]*<EncryptionKey>([A-Za-z0-9+/=]{44})<[^]*"
        "<MacKey>([A-Za-z0-9+/=]{44})<[^]*<InitializationVector>([A-Za-z0-9+/=]{24})<[^]*"
        "<Mac>([A-Za-z0-9+/=]{44})<");
    if (!std::regex_search(p.xml, m, values)) {
        ADD_FAILURE() << p.xml;
        return p;
    }
    p.contentSize = std::stoull(m[1]);
    p.key = unbase64(m[2]);
    p.macKey = unbase64(m[3]);
    p.iv = unbase64(m[4]);
    p.mac = unbase64(m[5]);
    return p;
}

// The layout of what the writer produces; the independent decoder of the
// PowerShell suite decrypts it and compares the content.
TEST(WriteIntuneWin, StoredEncryptedFileAndDetectionXml) {
    TempDir t;
    writeFile(t / "content/Install.ps1", "Write-Host 'install'\n");
    writeFile(t / "content/Tool-1.0.nupkg", std::string(100000, 'n'));
    const std::string output = t / "out/Install.intunewin";
    testing::makeDirs(t / "out");

    const Result<void> written = wrap(t, {"Install.ps1", "Tool-1.0.nupkg"}, output);
    ASSERT_TRUE(written.ok()) << written.error().message();
    const Package p = readPackage(output);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, "IntuneWinPackage/Contents/IntunePackage.intunewin");
    EXPECT_EQ(p.entries[0].method, 0);
    EXPECT_EQ(p.entries[1].name, "IntuneWinPackage/Metadata/Detection.xml");
    EXPECT_EQ(p.entries[1].method, 0);

    // HMAC, IV, then the content padded to whole blocks (at least one byte of padding).
    EXPECT_GT(p.contentSize, 0u);
    // A content that already fills its blocks gets a whole block of padding: 32 bytes become 48,
    // and so do 33.
    EXPECT_EQ(p.encrypted.size(), 32 + 16 + (p.contentSize / 16 + 1) * 16);
    EXPECT_EQ(p.encrypted.substr(0, 32), p.mac);
    EXPECT_EQ(p.encrypted.substr(32, 16), p.iv);
    auto hmac = platform::crypto::HmacSha256::create(p.macKey);
    ASSERT_TRUE(hmac.ok());
    // The MAC covers all that follows it, the IV included, and is made with the MAC key rather
    // than the encryption key.
    ASSERT_TRUE(hmac->update(std::string_view(p.encrypted).substr(32)).ok());
    EXPECT_EQ(*hmac->finish(), p.mac);
    EXPECT_EQ(p.key.size(), 32u);
}

// Both packages have the same content and time stamp, so the differences come from what is drawn
// for each one.
TEST(WriteIntuneWin, EveryPackageHasItsOwnKeysAndIv) {
    TempDir t;
    writeFile(t / "content/Install.ps1", "x");
    ASSERT_TRUE(wrap(t, {"Install.ps1"}, t / "a.intunewin").ok());
    ASSERT_TRUE(wrap(t, {"Install.ps1"}, t / "b.intunewin").ok());
    const Package a = readPackage(t / "a.intunewin");
    const Package b = readPackage(t / "b.intunewin");
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.macKey, b.macKey);
    EXPECT_NE(a.iv, b.iv);
    // Skips the MAC (32 bytes) and the IV (16), leaving the ciphertext.
    EXPECT_NE(a.encrypted.substr(48), b.encrypted.substr(48));
}

TEST(WriteIntuneWin, AFolderInThePlaceOfTheOutputStays) {
    TempDir t;
    writeFile(t / "content/Install.ps1", "x");
    // The file makes the output path a folder, so the package cannot be created there.
    writeFile(t / "Install.intunewin/keep.txt", "mine");
    const Result<void> r = wrap(t, {"Install.ps1"}, t / "Install.intunewin");
    ASSERT_FALSE(r.ok());
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().message().rfind("failed to write the package: ", 0), 0u)
        << r.error().message();
    // Removing an unfinished package must not take away what stood at the path before.
    EXPECT_EQ(readFile(t / "Install.intunewin/keep.txt"), "mine");
}

}  // namespace
}  // namespace veskalpkg::intune
