/*
 * Runs the checks on small archives that the tests write into temporary directories, so no NuGet
 * client is needed. writePackage turns a list of entry names into an archive, and
 * withClientEntries mixes in what a client would add; most failures are then compared by their
 * message. The unescaping and the client entry rule are tested on bare strings, and plannedEntries
 * on a plan made from a project laid out on disk.
 */
#include "nuget/package_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "nuget/manifest.h"
#include "tests/testutil.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::nuget {
namespace {

using testing::TempDir;

// The names go in as given, so escapes and repeats are the caller's choice; the content is one
// byte because the checks look at names alone. A failed ASSERT leaves this helper, not the test
// that called it.
void writePackage(const std::string& path, const std::vector<std::string>& entryNames) {
    auto zip = archive::ZipWriter::create(path, archive::DosTime{});
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    for (const std::string& name : entryNames) {
        ASSERT_TRUE(zip->addBytes(name, "x", archive::Method::stored).ok());
    }
    ASSERT_TRUE(zip->finish().ok());
}

// What the client adds to every package, escaped as it writes them.
const std::vector<std::string> kClientEntries = {
    "_rels/.rels", "Acme.Tool.nuspec", "[Content_Types].xml",
    "package/services/metadata/core-properties/0b1e.psmdcp"};

// Puts the client's entries after the first name, so they stand among the others and a check
// cannot rely on their place. `names` must hold at least one name, or begin() + 1 would lie past
// the end.
std::vector<std::string> withClientEntries(std::vector<std::string> names) {
    names.insert(names.begin() + 1, kClientEntries.begin(), kClientEntries.end());
    return names;
}

TEST(UnescapeEntryName, PercentEscapesBecomeTheirBytes) {
    EXPECT_EQ(unescapeEntryName("payload/a%20b.txt"), "payload/a b.txt");
    // %25 becomes a percent sign, and the 20 after it stays text: each name is unescaped once.
    EXPECT_EQ(unescapeEntryName("payload/a%2520b.txt"), "payload/a%20b.txt");
    // Hexadecimal digits count in both cases, and a character of two bytes comes from two escapes.
    EXPECT_EQ(unescapeEntryName("payload/%C3%BC%5bx%5D"), "payload/\xc3\xbc[x]");
    EXPECT_EQ(unescapeEntryName("payload/\xc3\xbc.txt"), "payload/\xc3\xbc.txt");  // raw bytes
    // One digit is too few for an escape, and in the next line zz are no digits and the last
    // percent sign has nothing after it; all of it stays.
    EXPECT_EQ(unescapeEntryName("a%2"), "a%2");
    EXPECT_EQ(unescapeEntryName("a%zz%"), "a%zz%");
}

TEST(IsClientEntry, TheEntriesEveryPackageHas) {
    for (const char* name :
         {"[Content_Types].xml", "_rels/.rels", "Acme.Tool.nuspec",
          "package/services/metadata/core-properties/1.psmdcp", ".signature.p7s"}) {
        EXPECT_TRUE(isClientEntry(name)) << name;
    }
    // Near misses: the same names inside a folder belong to the payload, and so do other files at
    // the top.
    for (const char* name : {"payload/a.nuspec", "tools/chocolateyInstall.ps1", "payload/.rels",
                             "readme.txt", "payload/[Content_Types].xml"}) {
        EXPECT_FALSE(isClientEntry(name)) << name;
    }
}

// The entries a package must hold are the plan's files, with forward slashes,
// also from a list longer than the plan keeps in memory.
TEST(PlannedEntries, ThePlansFilesWithForwardSlashes) {
    TempDir t;
    testing::writeFile(t / "build-info.yaml",
                       "product:\n  name: Tool\n  version: '1.0'\n  developer: A\n  identifier: T\n"
                       "install_location: C:\\Apps\n");
    // The scripts folder stays empty, yet the plan is expected to list two scripts under tools.
    testing::makeDirs(t / "scripts");
    // These names hold characters that are special in XML or in wildcards, and some outside ASCII;
    // they must come through unchanged.
    std::vector<std::string> payload = {"a&b.txt", "it's [x].txt", "\xc3\xbc/\xe2\x82\xac"};
    for (const std::string& name : payload) testing::writeFile(t / ("payload/" + name), "");
    // Counting from 1000 gives each name four digits, from 1000 to 3999; the last is looked up
    // below.
    for (int i = 0; i < 3000; ++i) {
        testing::writeFile(t / ("payload/many/file-with-a-long-name-" + std::to_string(1000 + i)),
                           "");
    }
    project::BuildRequest request;
    request.projectDir = t.path();
    const auto plan = project::makeBuildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    std::vector<std::string> got;
    const Result<void> r = plannedEntries(*plan)([&](std::string_view n) { got.emplace_back(n); });
    ASSERT_TRUE(r.ok()) << r.error().message();
    // 3000 numbered files, the 3 special names and the 2 scripts make 3005.
    ASSERT_EQ(got.size(), 3000u + payload.size() + 2);
    // The scripts are expected after the whole payload, install before uninstall.
    EXPECT_EQ(got[got.size() - 2], "tools/chocolateyInstall.ps1");
    EXPECT_EQ(got.back(), "tools/chocolateyUninstall.ps1");
    // The payload's own order is not part of this test, so the names are searched for.
    for (const std::string& name : payload) {
        EXPECT_NE(std::find(got.begin(), got.end(), "payload/" + name), got.end()) << name;
    }
    EXPECT_NE(std::find(got.begin(), got.end(), "payload/many/file-with-a-long-name-3999"),
              got.end());
}

TEST(CheckPackageEntries, EveryListedFileOnceAndNothingElse) {
    TempDir t;
    // The list holds plain names, among them a file really called *; the strings below are the
    // same names as the package spells them.
    const std::vector<std::string> listed = {"payload/a b.txt", "payload/sub/\xc3\xbc.txt",
                                             "payload/*", "tools/chocolateyInstall.ps1"};
    const std::string ok = "payload/a%20b.txt";
    const std::string u = "payload/sub/%C3%BC.txt";
    const std::string star = "payload/%2A";
    const std::string hook = "tools/chocolateyInstall.ps1";
    // Each case gives the entries of one package and the differences to be named, which come
    // sorted by name rather than in the package's order.
    const struct {
        const char* title;
        std::vector<std::string> entries;
        std::string difference;  // empty: it matches
    } cases[] = {
        {"the same, in another order", withClientEntries({hook, u, star, ok}), ""},
        {"signed as well", withClientEntries({ok, u, star, hook, ".signature.p7s"}), ""},
        {"one missing", withClientEntries({ok, u, hook}), "\"payload/*\" is missing"},
        // The client read * as a wildcard and packed the siblings again.
        {"siblings twice", withClientEntries({ok, u, "payload/a%20b.txt", "payload/sub", hook}),
         "\"payload/*\" is missing; \"payload/a b.txt\" is in it 2 times; \"payload/sub\" is in "
         "it, but not in the list"},
        {"under another name", withClientEntries({ok, u, "payload/x", hook}),
         "\"payload/*\" is missing; \"payload/x\" is in it, but not in the list"},
        {"nothing but the client's own", kClientEntries,
         "\"payload/*\" is missing; \"payload/a b.txt\" is missing; \"payload/sub/\xc3\xbc.txt\" "
         "is missing; \"tools/chocolateyInstall.ps1\" is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The same path is written again for each case, so a case sees just its own entries.
        writePackage(t / "p.nupkg", c.entries);
        const Result<void> r = checkPackageEntries(t / "p.nupkg", namesOf(listed));
        if (c.difference.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
        } else {
            ASSERT_FALSE(r.ok());
            // Comparing the whole message also fixes the order of the differences and the
            // separator between them.
            EXPECT_EQ(r.error().message(),
                      "the package does not hold what the manifest lists: " + c.difference);
        }
    }
}

TEST(CheckPackageEntries, ManyDifferencesAreCountedNotAllNamed) {
    TempDir t;
    std::vector<std::string> listed;
    // Nine names, f0 to f8, all missing: f0 to f4 are named and the other 4 counted.
    for (int i = 0; i < 9; ++i) listed.push_back("payload/f" + std::to_string(i));
    writePackage(t / "p.nupkg", kClientEntries);
    const Result<void> r = checkPackageEntries(t / "p.nupkg", namesOf(listed));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(endsWith(r.error().message(), "\"payload/f4\" is missing; and 4 more differences"))
        << r.error().message();
}

TEST(CheckPackageEntries, APackageThatIsNoArchiveIsAnError) {
    TempDir t;
    testing::writeFile(t / "p.nupkg", "<package></package>");
    // The temporary list lives until the end of this statement, long enough for the source that
    // refers to it.
    const Result<void> r = checkPackageEntries(t / "p.nupkg", namesOf({"payload/a"}));
    ASSERT_FALSE(r.ok());
    // A read error is passed on without a prefix, so it cannot be taken for a difference in
    // content.
    EXPECT_EQ(r.error().message(),
              "read " + (t / "p.nupkg") + ": not a ZIP archive (no end of central directory)");
}

TEST(CheckPackageSigned, TheSignatureEntryMustBeThere) {
    TempDir t;
    writePackage(t / "signed.nupkg", withClientEntries({"payload/a", ".signature.p7s"}));
    EXPECT_TRUE(checkPackageSigned(t / "signed.nupkg").ok());

    // The same package without the signature entry, so that entry alone makes the difference.
    writePackage(t / "unsigned.nupkg", withClientEntries({"payload/a"}));
    Result<void> r = checkPackageSigned(t / "unsigned.nupkg");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "package signing failed: " + (t / "unsigned.nupkg") +
                                       " holds no signature (.signature.p7s)");

    // The text contains the word signed but is no archive: the failure must come from reading it,
    // under the prefix of the signing step.
    testing::writeFile(t / "text.nupkg", "package\nsigned\n");
    r = checkPackageSigned(t / "text.nupkg");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(startsWith(r.error().message(), "package signing failed: read "))
        << r.error().message();
}

}  // namespace
}  // namespace veskalpkg::nuget
