// Signing in a whole build: the scripts by certificate or thumbprint, the
// package by certificate only, through the stand-in programs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nuget/package_signature.h"
#include "platform/fs.h"
#include "tests/build_fixture.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/paths.h"

namespace veskalpkg::testing {
namespace {

// The thumbprint reaches only the PowerShell command that signs the scripts. The client's sign
// command takes a certificate subject here, so without one the build reports the skip and still
// exits with 0.
TEST(BuildSigning, AThumbprintAloneSignsTheScriptsButNotThePackage) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_thumbprint: AB12\n");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The line feeds at both ends make this match a whole line, not part of a longer message.
    EXPECT_NE(r.err.find("\nNo signing certificate provided. Skipping signing.\n"),
              std::string::npos);
    const auto calls = standins.invocations();
    // Probe, script signing, pack: a fourth call would be the package's signing. The assertion
    // also stops the test before calls[2] could be read out of range.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[0], "locals");
    EXPECT_EQ(calls[1].program, "powershell");
    ASSERT_EQ(calls[1].args.size(), 5u);
    const std::string& command = calls[1].args[4];
    EXPECT_NE(command.find("$thumb = 'AB12'\n"), std::string::npos);
    // Every script the package holds or runs, the generated hooks included, in walk
    // order.
    EXPECT_NE(command.find("@'\n" + p.path("scripts/PostInstall-A.ps1") + "\n" +
                           p.path("scripts/postinstall-b.ps1") + "\n" +
                           p.path("scripts/preinstall-a.ps1") + "\n" +
                           p.path("tools/chocolateyBeforeModify.ps1") + "\n" +
                           p.path("tools/chocolateyInstall.ps1") + "\n'@"),
              std::string::npos)
        << command;
    // Packing comes after the PowerShell call, so the package takes up the scripts as signing left
    // them.
    EXPECT_EQ(calls[2].args[0], "pack");
}

TEST(BuildSigning, ACertificateSignsThePackageInPlace) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_certificate: CN=Acme\n");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The name after the rename, not the client's Acme.Tool.1.0.0.nupkg: signing works on the
    // final file.
    const std::string pkg = p.path("build/Tool-1.0.0.nupkg");
    EXPECT_NE(r.err.find("\nSigning NuGet package: " + pkg + " with certificate: CN=Acme\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Skipping signing"), std::string::npos);
    // Signing must leave the manifest entry byte for byte as it was packed.
    EXPECT_EQ(packedManifest(pkg), kManifest);
    // The client's signature, judged as the build judged it.
    EXPECT_TRUE(nuget::verifyPackageSignature(pkg).ok());
    const auto calls = standins.invocations();
    // One call more than with a thumbprint alone: sign comes last, after the pack.
    ASSERT_EQ(calls.size(), 4u);
    // The whole list is compared, so an added, missing or reordered argument fails. With no
    // -OutputDirectory among them, the client writes the signed package over pkg itself.
    EXPECT_EQ(calls[3].args,
              (std::vector<std::string>{"sign", pkg, "-CertificateStoreLocation", "CurrentUser",
                                        "-CertificateStoreName", "My", "-CertificateSubjectName",
                                        "CN=Acme", "-Timestamper", "http://timestamp.digicert.com",
                                        "-TimestampHashAlgorithm", "sha256", "-Overwrite"}));
}
}  // namespace
}  // namespace veskalpkg::testing
