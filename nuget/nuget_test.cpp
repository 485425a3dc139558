#include "nuget/nuget.h"

#include <gtest/gtest.h>

#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "tests/zip_reader.h"

#include "logging/logging.h"
#include "nuget/package_signature.h"
#include "platform/fs.h"
#include "project/timestamp.h"
#include "tests/captured_log.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/paths.h"

namespace veskalpkg::nuget {
namespace {

using testing::StandinFixture;
using testing::TempDir;

using testing::CapturedLog;

// --- Renaming the packed file -------------------------------------------------

TEST(RenamePackage, IdentifierPrefixedFileGetsTheFinalName) {
    TempDir dir;
    const std::string build = dir / "build";
    // The pattern becomes Acme.Tool*.nupkg, and its star takes up ".1.0.0".
    testing::writeFile(dir / "build/Acme.Tool.1.0.0.nupkg", "package");
    const std::string target = dir / "build/Tool-1.0.nupkg";
    CapturedLog log;
    const auto got = renamePackage(build, "Acme.Tool", target);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, target);
    EXPECT_EQ(testing::readFile(target), "package");
    EXPECT_FALSE(testing::fileExists(dir / "build/Acme.Tool.1.0.0.nupkg"));
    // The whole log is compared, so a changed wording or an extra line fails here too.
    EXPECT_EQ(log.text, "Renaming package: " + (dir / "build/Acme.Tool.1.0.0.nupkg") + " to " +
                            target + "\n");
}

// Z is 0x5A and a is 0x61, so Acme.Tool.Z.nupkg is met first in the listing and the loop breaks
// there. The order matters because it makes the choice the same on every run when a build folder
// holds several matches.
TEST(RenamePackage, FirstMatchInByteOrderWinsAndTheOthersStay) {
    TempDir dir;
    const std::string build = dir / "build";
    // Byte order: upper case before lower case.
    testing::writeFile(dir / "build/Acme.Tool.a.nupkg", "a");
    testing::writeFile(dir / "build/Acme.Tool.Z.nupkg", "Z");
    // This name sorts before both packages, as 0 is 0x30, so it shows that the .nupkg ending is
    // part of the match and not just the identifier.
    testing::writeFile(dir / "build/Acme.Tool.0.txt", "not a package");
    CapturedLog log;
    const auto got = renamePackage(build, "Acme.Tool", dir / "build/Tool-1.0.nupkg");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(testing::readFile(dir / "build/Tool-1.0.nupkg"), "Z");
    EXPECT_EQ(testing::readFile(dir / "build/Acme.Tool.a.nupkg"), "a");
    EXPECT_TRUE(testing::fileExists(dir / "build/Acme.Tool.0.txt"));
    EXPECT_FALSE(testing::fileExists(dir / "build/Acme.Tool.Z.nupkg"));
}

// The old file is no candidate itself: Tool-1.0.nupkg does not begin with Acme.Tool. A rebuild
// into a folder that still holds the last package relies on the rename replacing it.
TEST(RenamePackage, ReplacesAFileAlreadyThere) {
    TempDir dir;
    testing::writeFile(dir / "build/Tool-1.0.nupkg", "old");
    testing::writeFile(dir / "build/Acme.Tool.1.0.nupkg", "new");
    CapturedLog log;
    const auto got = renamePackage(dir / "build", "Acme.Tool", dir / "build/Tool-1.0.nupkg");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(testing::readFile(dir / "build/Tool-1.0.nupkg"), "new");
}

TEST(RenamePackage, AFolderAtTheFinalNameIsAnErrorAndKeepsBoth) {
    TempDir dir;
    const std::string packed = dir / "build/Acme.Tool.1.0.nupkg";
    const std::string target = dir / "build/Tool-1.0.nupkg";
    testing::writeFile(packed, "new");
    // Writing a file below the target path turns Tool-1.0.nupkg into a folder, which the rename
    // must not replace.
    testing::writeFile(dir / "build/Tool-1.0.nupkg/keep.txt", "mine");
    CapturedLog log;
    const auto got = renamePackage(dir / "build", "Acme.Tool", target);
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(testing::readFile(packed), "new");
    // Repeating the rename directly yields the platform's own message, which differs between
    // systems. Comparing the two proves that renamePackage passes the error on without adding to
    // it.
    const Result<void> again = platform::renameReplace(packed, target);  // the same refusal
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(got.error().message(), again.error().message());
    EXPECT_EQ(testing::readFile(dir / "build/Tool-1.0.nupkg/keep.txt"), "mine");
}

// Finding no match is a success that returns the expected path, so a caller cannot take an ok
// result as proof that the file exists.
TEST(RenamePackage, NoMatchKeepsTheExpectedPathAndTouchesNothing) {
    TempDir dir;
    testing::writeFile(dir / "build/acme.tool.1.0.nupkg", "wrong case");
    testing::writeFile(dir / "build/Acme[Tool.nupkg", "literal bracket");
    testing::writeFile(dir / "build/Other.nupkg", "other");
    const std::string target = dir / "build/Tool-1.0.nupkg";
    // Matching is case-sensitive, so acme.tool.1.0.nupkg does not count for Acme.Tool. In
    // Acme[Tool the bracket acts as a pattern character, so even the file spelled exactly that way
    // is not matched; value_or(false) treats a pattern without a result as no match.
    for (const char* identifier : {"Acme.Tool", "Acme[Tool"}) {
        CapturedLog log;
        const auto got = renamePackage(dir / "build", identifier, target);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, target);
        EXPECT_EQ(log.text, "Package matching pattern not found, using: " + target + "\n");
        EXPECT_FALSE(testing::fileExists(target));
    }
    // The three files written above are still the only entries: nothing was moved, added or
    // removed.
    EXPECT_EQ(platform::listDirectory(dir / "build")->size(), 3u);

    // An identifier that climbs out of the build folder finds nothing outside it.
    testing::writeFile(dir / "payload/setup.nupkg", "the user's file");
    // The pattern is compared with bare entry names from the listing, and those hold no separator,
    // so "../payload/setup*.nupkg" has nothing to match. Joining the identifier to the folder path
    // first would reach setup.nupkg and move it.
    for (const std::string& identifier :
         {std::string("../payload/setup"), testing::native("../payload/setup")}) {
        CapturedLog log;
        ASSERT_TRUE(renamePackage(dir / "build", identifier, target).ok());
        EXPECT_EQ(log.text, "Package matching pattern not found, using: " + target + "\n");
    }
    EXPECT_EQ(testing::readFile(dir / "payload/setup.nupkg"), "the user's file");

    // A build folder that does not exist cannot be listed, and that ends the same way as an empty
    // one: the expected path, no error.
    CapturedLog log;
    const auto missing = renamePackage(dir / "nothing", "Acme.Tool", dir / "nothing/T-1.nupkg");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(log.text,
              "Package matching pattern not found, using: " + (dir / "nothing/T-1.nupkg") + "\n");
}

// Only a regular file is a package: a folder would be signed and wrapped as one,
// and a link would be renamed into place and then signed through, changing
// the file it points at.
TEST(RenamePackage, OnlyARegularFileIsAPackage) {
    // The names are numbered so that the folder (0) and the link (1) come before the real package
    // (2). Without the isPlainFile test the folder would be picked first.
    TempDir dir;
    testing::writeFile(dir / "build/Acme.Tool.0.nupkg/inside", "a folder");
    testing::writeFile(dir / "build/Acme.Tool.2.nupkg", "package");
    testing::writeFile(dir / "elsewhere.nupkg", "the user's file");
    // Creating a link can be refused on some systems; the checks on the link are then skipped
    // while the rest of the test still counts.
    const bool linked =
        testing::createSymlink(dir / "elsewhere.nupkg", dir / "build/Acme.Tool.1.nupkg", false);
    const std::string target = dir / "build/Tool-1.0.nupkg";
    CapturedLog log;
    ASSERT_TRUE(renamePackage(dir / "build", "Acme.Tool", target).ok());
    EXPECT_EQ(log.text,
              "Renaming package: " + (dir / "build/Acme.Tool.2.nupkg") + " to " + target + "\n");
    EXPECT_EQ(testing::readFile(target), "package");
    EXPECT_EQ(testing::readFile(dir / "build/Acme.Tool.0.nupkg/inside"), "a folder");
    if (linked) {
        EXPECT_TRUE(platform::entryAt(dir / "build/Acme.Tool.1.nupkg")->isLink);
        EXPECT_EQ(testing::readFile(dir / "elsewhere.nupkg"), "the user's file");
    }

    // With nothing else there, the folder is still not taken.
    ASSERT_TRUE(platform::removeFile(target).ok());
    // The second capture holds only what is logged from here on, so its text can be compared
    // whole.
    CapturedLog again;
    // Acme.Tool.0*.nupkg matches the name of the folder alone, which leaves no regular file to
    // fall back on.
    ASSERT_TRUE(renamePackage(dir / "build", "Acme.Tool.0", target).ok());
    EXPECT_EQ(again.text, "Package matching pattern not found, using: " + target + "\n");
    EXPECT_FALSE(testing::fileExists(target));
}

// The identifier is put into the pattern unescaped. Acme? gives Acme?*.nupkg, where the question
// mark takes X and the star takes nothing.
TEST(RenamePackage, PatternCharactersInTheIdentifierAct) {
    TempDir dir;
    testing::writeFile(dir / "build/AcmeX.nupkg", "x");
    CapturedLog log;
    ASSERT_TRUE(renamePackage(dir / "build", "Acme?", dir / "build/T-1.nupkg").ok());
    EXPECT_EQ(testing::readFile(dir / "build/T-1.nupkg"), "x");
}

// --- The client's operations through the stand-in ------------------------------

const char kManifest[] =
    "<package>\n  <metadata>\n    <id>Acme.Tool</id>\n    <version>1.0</version>\n"
    "  </metadata>\n</package>";

TEST(NuGetOperations, PackRunsTheClientWithItsArguments) {
    StandinFixture standin;
    standin.install("nuget");
    const std::string nuspec = standin.dir / "proj/Tool.nuspec";
    const std::string build = standin.dir / "proj/build";
    testing::writeFile(nuspec, kManifest);
    testing::makeDirs(build);
    CapturedLog log;

    ASSERT_TRUE(packNuspec(nuspec, build).ok()) << log.text;
    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    // The order is compared as well as the content, and the recorded list starts after the program
    // name.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"pack", nuspec, "-OutputDirectory", build,
                                        "-NoPackageAnalysis", "-NoDefaultExcludes"}));

    // The produced file then gets the packager's name.
    const auto renamed = renamePackage(build, "Acme.Tool", joinPath({build, "Tool-1.0.nupkg"}));
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(testing::archiveEntry(joinPath({build, "Tool-1.0.nupkg"}), "Acme.Tool.nuspec"),
              kManifest);
    // One entry is left, so the package was moved to its new name and not copied.
    EXPECT_EQ(platform::listDirectory(build)->size(), 1u);
}

// The error of the run reaches the caller with no prefix added, unlike checkNuGet, which replaces
// it with advice.
TEST(NuGetOperations, FailedPackIsReturnedUnchanged) {
    StandinFixture standin;
    standin.install("nuget");
    standin.env.set("STANDIN_EXIT_NUGET_PACK", "1");
    testing::writeFile(standin.dir / "Tool.nuspec", kManifest);
    CapturedLog log;
    const Result<void> r = packNuspec(standin.dir / "Tool.nuspec", standin.dir / "build");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "exit status 1");
}

TEST(NuGetOperations, SignPackageRunsTheClientWithTheTimestamper) {
    StandinFixture standin;
    standin.install("nuget");
    const std::string pkg = standin.dir / "build/Tool-1.0.nupkg";
    testing::makeDirs(standin.dir / "build");
    {
        // A real archive is needed because signPackage reads the package again after the client
        // has run. The block ends the writer's life before the client opens the file.
        auto zip = archive::ZipWriter::create(pkg, archive::DosTime{});
        ASSERT_TRUE(zip.ok()) << zip.error().message();
        ASSERT_TRUE(zip->addBytes("payload/a.txt", "package\n", archive::Method::stored).ok());
        ASSERT_TRUE(zip->finish().ok());
    }
    CapturedLog log;
    // The values follow the field order of PackageSigner. The empty certificateFile is what
    // selects the store branch, where the subject is used.
    const PackageSigner signer{signing::SigningTools::windows,
                               joinPath({standin.bin(), testing::programFileName("nuget")}), "",
                               "CN=Acme Corp", std::string(project::kTimestampServerUrl)};

    const Result<void> signedPackage = signPackage(signer, pkg);
    ASSERT_TRUE(signedPackage.ok()) << signedPackage.error().message() << log.text;
    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"sign", pkg, "-CertificateStoreLocation", "CurrentUser",
                                        "-CertificateStoreName", "My", "-CertificateSubjectName",
                                        "CN=Acme Corp", "-Timestamper",
                                        std::string(project::kTimestampServerUrl),
                                        "-TimestampHashAlgorithm", "sha256", "-Overwrite"}));
    EXPECT_EQ(testing::archiveEntry(pkg, "payload/a.txt"), "package\n");
    EXPECT_TRUE(verifyPackageSignature(pkg).ok());
    // Only the beginning is compared, which leaves room for whatever is logged while the client
    // runs.
    EXPECT_TRUE(log.text.starts_with("Signing NuGet package: " + pkg +
                                     " with certificate: CN=Acme Corp\n"));

    // The package already carries a signature from the call above, so the checks after the run
    // could pass. The exit status therefore has to end signPackage before they are reached.
    standin.env.set("STANDIN_EXIT_NUGET_SIGN", "2");
    const Result<void> r = signPackage(signer, pkg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "exit status 2");
}

// A client that exits with 0 without signing (a batch wrapper whose line cmd.exe
// did not run) has not signed: the package must hold the signature entry.
TEST(NuGetOperations, SigningThatLeftNoSignatureFails) {
    StandinFixture standin;
    standin.install("nuget");
    standin.env.set("STANDIN_NUGET_SIGN_NOTHING", "1");
    const std::string pkg = standin.dir / "Tool-1.0.nupkg";
    {
        auto zip = archive::ZipWriter::create(pkg, archive::DosTime{});
        ASSERT_TRUE(zip.ok()) << zip.error().message();
        ASSERT_TRUE(zip->addBytes("payload/a.txt", "package\n", archive::Method::stored).ok());
        ASSERT_TRUE(zip->finish().ok());
    }
    CapturedLog log;
    const PackageSigner signer{signing::SigningTools::windows,
                               joinPath({standin.bin(), testing::programFileName("nuget")}), "",
                               "CN=Acme Corp", std::string(project::kTimestampServerUrl)};
    const Result<void> r = signPackage(signer, pkg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "package signing failed: " + pkg + " holds no signature (.signature.p7s)");
    // The client did run, exactly once, so the failure comes from looking at the package
    // afterwards.
    EXPECT_EQ(standin.invocations().size(), 1u);
}

TEST(NuGetOperations, CheckNuGetProbesTheClient) {
    StandinFixture standin;
    standin.install("nuget");
    CapturedLog log;
    EXPECT_TRUE(checkNuGet().ok());
    const auto calls = standin.invocations();
    ASSERT_EQ(calls.size(), 1u);
    // The probe lists NuGet's local cache folders: it needs no project or package, and clears
    // nothing.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"locals", "all", "-list"}));
}

// A missing client, or one that fails its probe, is the advice to install it.
TEST(NuGetOperations, CheckNuGetAdvisesInstallingAMissingOrFailingClient) {
    StandinFixture standin;
    // With PATH narrowed to the fixture's still empty folder, a real nuget on the machine cannot
    // be found and hide the missing case.
    standin.env.set("PATH", standin.bin());
    CapturedLog log;
    // The package name is spelled out instead of taken from kNuGetClientPackage, so a change of
    // that constant shows up here.
    const std::string advice =
        "NuGet is not installed or not in PATH.\nYou can install it via Chocolatey:\n"
        "  choco install nuget.commandline";
    const Result<void> missing = checkNuGet();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), advice);

    standin.install("nuget");
    // The client is now found but exits with 1. checkNuGet drops that status, so both cases give
    // the same text.
    standin.env.set("STANDIN_EXIT_NUGET_LOCALS", "1");
    const Result<void> failing = checkNuGet();
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message(), advice);
}

}  // namespace
}  // namespace veskalpkg::nuget
