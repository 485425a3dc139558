// Signing a whole project with a certificate file: on Linux with the real tools
// (osslsigncode and dotnet nuget sign, time-stamped by the fixture's authority,
// judged by osslsigncode verify, NuGet's reader and the built-in check); on
// Windows, and under Wine, through Windows PowerShell's and NuGet's stand-ins,
// with the password kept off every command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nuget/package_signature.h"
#include "signing/verify_script.h"
#include "tests/build_fixture.h"
#include "tests/signing/signing_fixture.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/text.h"

namespace veskalpkg::testing {
namespace {

#ifndef _WIN32

std::string utf16le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Scripts in the encodings and line ends people save them in.
void writeScripts(const Project& p) {
    writeFile(p.path("scripts/postinstall-ascii.ps1"), "Write-Host 'ascii, LF'\n");
    writeFile(p.path("scripts/postinstall-nomark.ps1"),
              "Write-Host '\xC5\x82\xC3\xB3"
              "d\xC5\xBA, no mark'\n");
    writeFile(p.path("scripts/postinstall-utf16.ps1"), utf16le(u"Write-Host '\u0142, UTF-16'\r\n"));
    writeFile(p.path("payload/tools/Helper.ps1"),
              "\xEF\xBB\xBFWrite-Host '\xC5\x82 with a mark, CRLF'\r\n");
}

// What the build's environment needs for the tools: the SDK copy that trusts
// the test root first, then the system's tools; no powershell anywhere.
RunOptions portableTools(const SigningFixture& fixture, const std::string& password) {
    RunOptions options;
    options.env["PATH"] = fixture.dotnetDir() + ":/usr/bin:/bin";
    options.env["VESKALPKG_CERTIFICATE_PASSWORD"] = password;
    options.env["DOTNET_CLI_TELEMETRY_OPTOUT"] = "1";
    options.env["DOTNET_NOLOGO"] = "1";
    return options;
}

int osslsigncodeVerifies(const SigningFixture& fixture, const std::string& script) {
    return runProgram("/usr/bin/osslsigncode",
                      {"verify", "-in", script, "-CAfile", fixture.file("ca.pem"), "-TSA-CAfile",
                       fixture.file("ca.pem")})
        .exitCode;
}

TEST(RealTools, APfxSignsEveryScriptAndThePackageOnLinux) {
    const auto fixture = SigningFixture::find();
    if (!fixture) GTEST_SKIP() << SigningFixture::kMissing;
    TempDir t;
    const Project p(t, "timestamp_url: " + fixture->timestampUrl() + "\n");
    writeScripts(p);
    const std::string password = fixture->password();
    const RunResult r = veskalpkg({"-nupkg-builtin", "-intunewin-builtin", "-certificate-file",
                                   fixture->file("signer.pfx"), p.dir},
                                  portableTools(*fixture, password));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
    EXPECT_NE(r.err.find("Signing NuGet package: " + p.path("build/Tool-1.0.0.nupkg") +
                         " with the certificate file " + fixture->file("signer.pfx")),
              std::string::npos)
        << r.err;

    // The project's scripts, as Windows digests them now: CRLF, a mark before
    // non-ASCII text, UTF-16 kept; each passes osslsigncode's check of digest,
    // chain and time stamp, and the built-in one.
    TempDir extracted;
    std::vector<std::string> scripts = {
        p.path("scripts/postinstall-ascii.ps1"), p.path("scripts/postinstall-b.ps1"),
        p.path("scripts/postinstall-utf16.ps1"), p.path("payload/tools/Helper.ps1"),
        p.path("build/Tool-1.0.0.detect.ps1")};
    const std::string package = p.path("build/Tool-1.0.0.nupkg");
    for (const char* hook : {"tools/chocolateyInstall.ps1", "tools/chocolateyBeforeModify.ps1",
                             "tools/postinstall-nomark.ps1"}) {
        const std::string copy = extracted / baseName(hook);
        writeFile(copy, archiveEntry(package, hook));
        scripts.push_back(copy);
    }
    for (const std::string& script : scripts) {
        EXPECT_EQ(osslsigncodeVerifies(*fixture, script), 0) << script;
        const Result<void> ours =
            signing::verifyScriptSignature(script, signing::TimeStamp::required);
        EXPECT_TRUE(ours.ok()) << ours.error().message();
        const std::string bytes = readFile(script);
        EXPECT_EQ(bytes.find(password), std::string::npos) << script;
    }
    EXPECT_TRUE(startsWith(readFile(p.path("scripts/postinstall-ascii.ps1")),
                           "Write-Host 'ascii, LF'\r\n\r\n# SIG # Begin signature block\r\n"));
    EXPECT_TRUE(startsWith(readFile(p.path("scripts/postinstall-nomark.ps1")),
                           "\xEF\xBB\xBFWrite-Host '\xC5\x82\xC3\xB3"
                           "d\xC5\xBA, no mark'\r\n"));
    EXPECT_TRUE(startsWith(readFile(p.path("scripts/postinstall-utf16.ps1")),
                           utf16le(u"Write-Host '\u0142, UTF-16'\r\n\r\n# SIG")));
    // The package: NuGet's reader finds an author signature with a time stamp
    // over exactly this content, as the built-in check does.
    const Result<void> packageOk = nuget::verifyPackageSignature(package);
    EXPECT_TRUE(packageOk.ok()) << packageOk.error().message();
#ifdef VESKALPKG_NUPKG_READER
    const RunResult reader =
        runProgram("/usr/bin/dotnet", {VESKALPKG_NUPKG_READER, "signed", package});
    EXPECT_EQ(reader.exitCode, 0) << reader.out << reader.err;
#endif

    // Changed after signing: both checks notice.
    const std::string script = p.path("scripts/postinstall-ascii.ps1");
    std::string bytes = readFile(script);
    bytes.replace(bytes.find("ascii"), 5, "ASCII");
    writeFile(script, bytes);
    EXPECT_NE(osslsigncodeVerifies(*fixture, script), 0);
    EXPECT_FALSE(signing::verifyScriptSignature(script, signing::TimeStamp::required).ok());
}

// A certificate the build cannot sign with, or tools it cannot sign with, stop
// it in the checks, naming the file or the tool: the project stays as it was.
TEST(RealTools, WhatCannotSignStopsTheBuildBeforeAnythingIsWritten) {
    const auto fixture = SigningFixture::find();
    if (!fixture) GTEST_SKIP() << SigningFixture::kMissing;
    TempDir t;
    TempDir bin;
    writeFile(bin / "osslsigncode", "#!/bin/sh\necho 'osslsigncode 2.5, using:'\n");
    std::filesystem::permissions(bin / "osslsigncode", std::filesystem::perms::owner_all);
    const std::string right = fixture->password();
    struct Case {
        const char* name;
        std::string yaml;
        std::string file;
        std::string password;
        std::string path;  // empty: the real tools
        std::string message;
    };
    const std::string signer = fixture->file("signer.pfx");
    const Case cases[] = {
        {"wrong password", "", signer, "wrong", "",
         "the certificate file " + quote(signer) +
             " does not open with the password in the environment variable "
             "VESKALPKG_CERTIFICATE_PASSWORD"},
        {"no code signing", "", fixture->file("no-code-signing.pfx"), right, "",
         "is not for code signing: its extended key usage does not include it"},
        {"expired", "", fixture->file("expired.pfx"), right, "",
         "expired on 2021-01-01 00:00:00 UTC: sign with its renewal"},
        {"the store without Windows", "signing_certificate: CN=Acme\n", "", right, "",
         "needs Windows, where NuGet's client finds it: give the certificate as a PFX file with "
         "-certificate-file"},
        {"no osslsigncode", "", signer, right, fixture->dotnetDir(),
         "osslsigncode signs the scripts where Windows PowerShell is not found: install it (the "
         "Debian package osslsigncode, 2.8 or later)"},
        {"an old osslsigncode", "", signer, right, fixture->dotnetDir() + ":" + bin.path(),
         "osslsigncode is 2.5: osslsigncode 2.8 or later is needed to sign PowerShell scripts"},
        {"no dotnet", "", signer, right, "/usr/bin/osslsigncode-only",
         "dotnet signs the package where Windows PowerShell is not found (dotnet nuget sign): "
         "install the .NET SDK"},
        {"a timestamp_url that is not http", "timestamp_url: ftp://tsa.example\n", signer, right,
         "",
         "invalid timestamp_url \"ftp://tsa.example\": a time-stamp server is reached by "
         "plain http:// or https://"},
    };
    // osslsigncode without dotnet beside it.
    TempDir onlyOsslsigncode;
    ASSERT_EQ(
        runProgram("/bin/ln", {"-s", "/usr/bin/osslsigncode", onlyOsslsigncode / "osslsigncode"})
            .exitCode,
        0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project p(t / c.name, c.yaml);
        const auto before = snapshot(p.dir);
        RunOptions options = portableTools(*fixture, c.password);
        if (c.path == "/usr/bin/osslsigncode-only") {
            options.env["PATH"] = onlyOsslsigncode.path();
        } else if (!c.path.empty()) {
            options.env["PATH"] = c.path;
        }
        std::vector<std::string> args = {"-nupkg-builtin"};
        if (!c.file.empty()) args.insert(args.end(), {"-certificate-file", c.file});
        args.push_back(p.dir);
        const RunResult r = veskalpkg(args, options);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(right), std::string::npos);
        EXPECT_EQ(snapshot(p.dir), before);
    }
}

#endif

// On Windows the certificate file is loaded by PowerShell with the password it
// reads from the environment, and NuGet's client reads it from its standard
// input: no command line holds it. The stand-ins sign as the real tools do, and
// the built-in check judges what they made.
TEST(BuildSigning, ACertificateFileSignsThroughWindowsToolsWithThePasswordOffTheirCommandLines) {
    const auto fixture = SigningFixture::find();
    if (!fixture) GTEST_SKIP() << SigningFixture::kMissing;
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    standins.env.set("STANDIN_READ_STDIN", "1");
    const std::string password = fixture->password();
    standins.env.set("VESKALPKG_CERTIFICATE_PASSWORD", password);
    const Project p(t, "signing_certificate: CN=Ignored\n");
    const std::string file = fixture->file("signer.pfx");
    const RunResult r = veskalpkg({"-certificate-file", file, p.dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: signing with the certificate file " + file +
                         ": signing_certificate and signing_thumbprint of build-info.yaml are "
                         "not used"),
              std::string::npos)
        << r.err;
    const std::string pkg = p.path("build/Tool-1.0.0.nupkg");
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].program, "powershell");
    EXPECT_NE(calls[1].args.back().find("$env:VESKALPKG_CERTIFICATE_PASSWORD"), std::string::npos);
    EXPECT_EQ(calls[3].args,
              (std::vector<std::string>{"sign", pkg, "-CertificatePath", file, "-Timestamper",
                                        "http://timestamp.digicert.com", "-TimestampHashAlgorithm",
                                        "sha256", "-Overwrite"}));
    EXPECT_EQ(calls[3].stdinText, password + "\r\n");
    for (const Invocation& call : calls) {
        EXPECT_EQ(call.cmdline.find(password), std::string::npos);
        for (const std::string& arg : call.args) EXPECT_EQ(arg.find(password), std::string::npos);
    }
    EXPECT_TRUE(nuget::verifyPackageSignature(pkg).ok());
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
}

// Windows PowerShell 5.1 can hand back a signature without its time stamp and
// call it valid: the built-in check stops the build, naming the file.
TEST(BuildSigning, ASignatureWithoutATimeStampFailsTheBuild) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    standins.env.set("STANDIN_SIGN_NO_TIMESTAMP", "postinstall-b.ps1");
    const Project p(t, "signing_thumbprint: AB12\n");
    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Error signing PowerShell scripts: signature check failed for " +
                         p.path("scripts/postinstall-b.ps1") +
                         ": its signature has no time stamp, so it would end with the "
                         "certificate's validity"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fileExists(p.path("build/Tool-1.0.0.nupkg")));
    // The legacy time stamp Windows PowerShell makes is one too.
    standins.env.unset("STANDIN_SIGN_NO_TIMESTAMP");
    standins.env.set("STANDIN_SIGN_LEGACY_TIMESTAMP", "1");
    const RunResult legacy = veskalpkg({p.dir});
    EXPECT_EQ(legacy.exitCode, 0) << legacy.err;
}

}  // namespace
}  // namespace veskalpkg::testing
