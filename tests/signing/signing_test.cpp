// The built-in check of signatures and the check of certificate files, on
// signatures and certificates made by the real tools (the run's signing
// fixture, tests/signing/make-fixture.sh): on Linux with OpenSSL, on Windows
// with CNG and crypt32.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "nuget/package_signature.h"
#include "signing/certificate_file.h"
#include "signing/verify_script.h"
#include "tests/signing/signing_fixture.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/text.h"

namespace veskalpkg::testing {
namespace {

using signing::TimeStamp;

// Runs the script and package signature checks over samples from the signing fixture, first
// untouched, then with one thing altered or a stricter rule asked for. Scripts come first and need
// only the fixture; the package part comes last because it may be skipped on its own. Altered
// copies are made in memory or in a temporary folder, so the fixture's samples stay as they were
// signed for other tests. Expected messages are compared whole, so rewording one in the checker
// breaks this test.
TEST(BuiltinCheck, TakesWhatTheRealToolsSignedAndCatchesEveryChange) {
    const auto fixture = SigningFixture::find();
    if (!fixture) GTEST_SKIP() << SigningFixture::kMissing;
    for (const char* name : {"ascii.ps1", "utf8-bom.ps1", "utf16.ps1"}) {
        const std::string sample = fixture->sample(name);
        const Result<void> ok = signing::verifyScriptSignature(sample, TimeStamp::required);
        // The streamed part is evaluated only when the expectation fails, so error() is not asked
        // of a successful result.
        EXPECT_TRUE(ok.ok()) << name << ": " << ok.error().message();
        // One byte of the text changed: the digest no longer matches.
        std::string bytes = readFile(sample);
        // Changes the first 'H' byte, 0x48 to 0x68, and keeps the length. In UTF-16 the other byte
        // of the character stays 0, so the text is still well formed. Each sample must contain an
        // 'H', since the result of find is used as an index unchecked.
        bytes[bytes.find('H')] = 'h';  // in "Write-Host", whatever the encoding
        const auto changed = signing::checkScriptSignature(bytes, TimeStamp::required);
        // Stops here on an unexpected success, because the next check reads error().
        ASSERT_FALSE(changed.ok()) << name;
        // This check takes bytes, not a path, so its message lacks the "signature check failed for
        // <path>" prefix expected further down.
        EXPECT_EQ(changed.error().message(),
                  "its signature does not match its text as Windows reads it: the script was "
                  "changed after it was signed, or signed in another encoding")
            << name;
    }
    // osslsigncode reads a file without a mark as UTF-8, Windows PowerShell in
    // the machine's code page.
    const std::string noMark = fixture->sample("no-mark.ps1");
    EXPECT_EQ(signing::verifyScriptSignature(noMark, TimeStamp::required).error().message(),
              "signature check failed for " + noMark +
                  ": it holds non-ASCII text without a byte-order mark, which Windows "
                  "PowerShell reads in the machine's ANSI code page, not as it was signed");
    // A mark added after signing changes what Windows digests.
    const std::string marked = "\xEF\xBB\xBF" + readFile(fixture->sample("ascii.ps1"));
    // With the time stamp optional, a rule about stamps cannot be what refuses the marked script.
    EXPECT_FALSE(signing::checkScriptSignature(marked, TimeStamp::optional).ok());
    const std::string unstamped = fixture->sample("unstamped.ps1");
    // The same file passes here and fails below with only the time stamp rule changed, so the
    // missing stamp alone decides.
    EXPECT_TRUE(signing::verifyScriptSignature(unstamped, TimeStamp::optional).ok());
    EXPECT_EQ(signing::verifyScriptSignature(unstamped, TimeStamp::required).error().message(),
              "signature check failed for " + unstamped +
                  ": its signature has no time stamp, so it would end with the certificate's "
                  "validity");

    const std::string package = fixture->sample("signed.nupkg");
    // Skipping this late leaves the script checks above already run, and a failure among them
    // still fails the test.
    if (!fileExists(package)) GTEST_SKIP() << "the fixture has no package: dotnet is missing";
    const Result<void> packageOk = nuget::verifyPackageSignature(package);
    EXPECT_TRUE(packageOk.ok()) << packageOk.error().message();
    TempDir t;
    std::string bytes = readFile(package);
    // A ZIP local header has 30 fixed bytes before the name, so offset 31 is the name's second
    // character. Flipping its lowest bit, as 'e' (0x65) to 'd' (0x64), keeps every size and offset
    // in the archive valid.
    bytes[31] = static_cast<char>(bytes[31] ^ 1);  // in the first entry's name
    writeFile(t / "changed.nupkg", bytes);
    EXPECT_FALSE(nuget::verifyPackageSignature(t / "changed.nupkg").ok());
}

TEST(CertificateFile, JudgedWithItsPasswordBeforeAnythingIsWritten) {
    const auto fixture = SigningFixture::find();
    if (!fixture) GTEST_SKIP() << SigningFixture::kMissing;
    const std::string variable(signing::kPasswordVariable);
    struct Case {
        const char* file;
        std::optional<std::string> password;  // nothing: the variable unset
        std::string message;                  // empty: accepted
    };
    // password() returns the file's bytes untrimmed, unlike timestampUrl(), so a trailing line
    // break would count as part of the password.
    const std::string right = fixture->password();
    const auto named = [&](const char* file) {
        return "the certificate file " + quote(fixture->file(file));
    };
    // signer.pfx appears with the right, a wrong and no password, so only the password can account
    // for the different results.
    const Case cases[] = {
        {"signer.pfx", right, ""},
        {"self-signed.pfx", right, ""},
        {"signer.pfx", std::string("wrong"),
         named("signer.pfx") + " does not open with the password in the environment variable " +
             variable},
        {"signer.pfx", std::nullopt,
         named("signer.pfx") +
             " does not open with the password given: set the environment "
             "variable " +
             variable + " to the file's password"},
        {"no-key.pfx", right,
         named("no-key.pfx") +
             " holds no private key: export the certificate with its private key"},
        {"no-code-signing.pfx", right,
         "the certificate \"CN=veskalpkg Test Server\" in " + named("no-code-signing.pfx") +
             " is not for code signing: its extended key usage does not include it"},
        {"expired.pfx", right,
         "the certificate \"CN=veskalpkg Test Expired\" in " + named("expired.pfx") +
             " expired on 2021-01-01 00:00:00 UTC: sign with its renewal"},
        {"ca.pem", right,
         named("ca.pem") + " is not a PKCS#12 (PFX) file: give the certificate with its private "
                           "key as a .pfx or .p12 file"},
    };
    ScopedEnv env;
    for (const Case& c : cases) {
        // Wine's crypt32 opens no PKCS#12 file without a key (Windows does).
        if (underWine() && std::string_view(c.file) == "no-key.pfx") {
            // Printed and passed over with continue, since GTEST_SKIP would end the test and drop
            // the remaining cases.
            std::printf("skipped under Wine: %s, which Wine's crypt32 cannot open\n", c.file);
            continue;
        }
        if (c.password) {
            env.set(variable, *c.password);
        } else {
            // The variable keeps its value from one case to the next: without this, the case with
            // no password would run with "wrong" from the case before it.
            env.unset(variable);
        }
        // Validity is judged at the present time, so the accepted certificates must be valid
        // whenever the test runs.
        const auto checked =
            signing::checkCertificateFile(fixture->file(c.file), std::time(nullptr));
        if (c.message.empty()) {
            ASSERT_TRUE(checked.ok()) << c.file << ": " << checked.error().message();
            EXPECT_EQ(checked->path, fixture->file(c.file));
        } else {
            ASSERT_FALSE(checked.ok()) << c.file;
            EXPECT_EQ(checked.error().message(), c.message) << c.file;
            // No message may reveal the file's password. The password must not be empty, as an
            // empty string is found at position 0 of any message.
            EXPECT_EQ(checked.error().message().find(right), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace veskalpkg::testing
