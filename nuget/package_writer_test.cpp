#include "nuget/package_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/zip_records.h"
#include "tests/golden.h"
#include "tests/metadata_fixture.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "tests/zip_reader.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {
namespace {

using testing::entryNames;
using testing::golden;
using testing::native;
using testing::readArchive;
using testing::ReadEntry;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(PackageEntryName, ForwardSlashesAndPercentEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"payload/a.txt", "payload/a.txt"},
        {"tools\\chocolateyInstall.ps1", "tools/chocolateyInstall.ps1"},
        // Readers decode %20 to a space and %25 to "%": only "%" needs escaping.
        {"payload/50%.txt", "payload/50%25.txt"},
        {"payload/a%20b c", "payload/a%2520b c"},
        {"payload/\xC3\xBC#+.txt", "payload/\xC3\xBC#+.txt"},
    };
    for (const auto& [listed, entry] : cases) EXPECT_EQ(packageEntryName(listed), entry);
}

// What [Content_Types].xml files an entry under: the extension of its name's
// last element; nothing (an Override of its own) for a name without one, also
// where a folder's name holds a dot (Debian's NuGet 2 silently leaves out a file
// its content types do not cover), and for an extension outside ASCII.
TEST(ContentTypeExtension, OfTheLastElementAsciiOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"payload/a.txt", "txt"},
        {"payload/archive.tar.gz", "gz"},
        {"payload/.env", "env"},
        {"payload/NoExt", ""},
        {"payload/v1.2/LICENSE", ""},
        {"payload/v1.2/notes.MD", "MD"},
        {"payload/a.b/c.d/e", ""},
        {"payload/x.\xC3\x84", ""},
        {"tools/chocolateyInstall.ps1", "ps1"},
        {"Acme.Tool.nuspec", "nuspec"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(contentTypeExtension(name), extension) << name;
    }
}

TEST(ParseSourceDateEpoch, SecondsOrNothing) {
    EXPECT_EQ(*parseSourceDateEpoch(std::nullopt), std::nullopt);
    EXPECT_EQ(*parseSourceDateEpoch(""), std::nullopt);
    EXPECT_EQ(*parseSourceDateEpoch("0"), std::optional<std::int64_t>(0));
    EXPECT_EQ(*parseSourceDateEpoch("1700000000"), std::optional<std::int64_t>(1700000000));
    for (const char* bad : {"-1", "1.5", "abc", " 1", "99999999999999999999"}) {
        const auto r = parseSourceDateEpoch(std::string(bad));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "invalid SOURCE_DATE_EPOCH " + quote(bad) +
                                           ": not a number of seconds since 1970");
    }
}

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kEpoch = 1700000000;

void setModificationTime(const std::string& path, std::int64_t seconds) {
    namespace chrono = std::chrono;
    std::error_code ec;
    std::filesystem::last_write_time(
        std::filesystem::u8path(path),
        chrono::file_clock::from_sys(chrono::sys_seconds(chrono::seconds(seconds))), ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

// A project as the pipeline leaves it before packing: payload, scripts and the
// generated hooks in tools.
struct PackProject {
    explicit PackProject(const TempDir& t) : dir(t / "proj") {
        for (const char* name :
             {"payload/b.TXT", "payload/a.txt", "payload/sub/NoExt", "payload/.env",
              "payload/50%.txt", "payload/\xC3\xBCn\xC3\xAF.dat", "payload/x.\xC3\x84"}) {
            writeFile(path(name), name);
        }
        writeFile(path("payload/empty"), "");
        writeFile(path("scripts/preinstall.ps1"), "Write-Host 'pre'\n");
        writeFile(path("tools/chocolateyInstall.ps1"), "Write-Host 'install'\n");
        writeFile(path("tools/chocolateyBeforeModify.ps1"), "Write-Host 'before'\n");
        writeFile(path("tools/preinstall.ps1"), "Write-Host 'pre'\n");  // the hooks run it
        writeFile(path("build-info.yaml"),
                  "product:\n  identifier: Acme.Tool\n  version: 01.2\n  name: Tool\n"
                  "  developer: Acme & Co\n  description: 'Installs <Tool> \"now\"'\n"
                  "install_location: C:\\Apps\n");
        testing::makeDirs(path("build"));
    }
    std::string path(const std::string& relative) const { return dir + native("/" + relative); }

    // The build's plan, writing the package to `pkg`, with the hooks of this
    // project's tools.
    project::BuildPlan plan(const std::string& pkg) const {
        project::BuildRequest request;
        request.projectDir = dir;
        request.packer = project::Packer::builtin;
        auto made = project::makeBuildPlan(request);
        EXPECT_TRUE(made.ok()) << made.error().message();
        project::BuildPlan plan = std::move(*made);
        plan.paths.package = pkg;
        plan.toolsFiles = {"chocolateyInstall.ps1", "chocolateyBeforeModify.ps1", "preinstall.ps1"};
        return plan;
    }

    std::string dir;
};

TEST(WritePackage, WritesThePartsOldReadersNeedAroundEveryListedFile) {
    TempDir t;
    const PackProject p(t);
    const std::string pkg = p.path("build/Tool-01.2.nupkg");
    const auto r = writePackage(p.plan(pkg), kEpoch);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Nothing beside the package: the scratch files are gone.
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-01.2.nupkg"});
    // What the wrap is told of the package, so that it need not read it for it.
    EXPECT_EQ(r->size, readFile(pkg).size());
    EXPECT_EQ(r->crc32, archive::crc32Update(0, readFile(pkg)));

    const std::vector<ReadEntry> entries = readArchive(readFile(pkg));
    std::vector<std::string> names;
    for (const ReadEntry& e : entries) names.push_back(e.name);
    const std::string corePropertiesEntry =
        "package/services/metadata/core-properties/dfc89f617b3180a59e3e8e764f827a1c.psmdcp";
    ASSERT_EQ(names, (std::vector<std::string>{
                         "_rels/.rels", "Acme.Tool.nuspec", "payload/.env", "payload/50%25.txt",
                         "payload/a.txt", "payload/b.TXT", "payload/empty", "payload/sub/NoExt",
                         "payload/x.\xC3\x84", "payload/\xC3\xBCn\xC3\xAF.dat",
                         "tools/chocolateyInstall.ps1", "tools/chocolateyBeforeModify.ps1",
                         "tools/preinstall.ps1", "[Content_Types].xml", corePropertiesEntry}));
    const archive::DosTime stamp = archive::dosTime(2023, 11, 14, 22, 13, 20);
    for (const ReadEntry& e : entries) {
        // The generated parts deflate; the files, a few bytes each, would not
        // shrink.
        const bool part = e.name == "_rels/.rels" || e.name == "Acme.Tool.nuspec" ||
                          e.name == "[Content_Types].xml" || e.name == corePropertiesEntry;
        EXPECT_EQ(e.method, part ? 8 : 0) << e.name;
        EXPECT_EQ(e.flags, isAscii(e.name) ? 0 : 0x800) << e.name;
        EXPECT_EQ(e.dosTime, stamp.time) << e.name;
        EXPECT_EQ(e.dosDate, stamp.date) << e.name;
    }
    EXPECT_EQ(entries[0].data, golden("package.rels"));
    EXPECT_EQ(entries[1].data, golden("package-manifest.xml"));
    EXPECT_EQ(entries[3].data, "payload/50%.txt");
    EXPECT_EQ(entries[6].data, "");
    EXPECT_EQ(entries[11].data, "Write-Host 'before'\n");
    EXPECT_EQ(entries[12].data, "Write-Host 'pre'\n");
    EXPECT_EQ(entries[13].data, golden("package-content-types.xml"));
    EXPECT_EQ(entries[14].data, golden("package.psmdcp"));
}

// A project stating everything a manifest can: the package holds the manifest
// as NuGet stores it (its elements in NuGet's order, the version and the
// dependencies' ranges in their normal forms, the schema that holds them) and
// the core properties of its metadata, byte for byte.
TEST(WritePackage, StatesEveryMetadataKeyAsNuGetStoresIt) {
    TempDir t;
    const std::string dir = t / "proj";
    writeFile(dir + native("/build-info.yaml"), std::string(testing::kEveryMetadataKey));
    writeFile(dir + native("/payload/setup.exe"), "MZ");
    writeFile(dir + native("/tools/chocolateyInstall.ps1"), "Write-Host 'install'\n");
    writeFile(dir + native("/tools/chocolateyUninstall.ps1"), "Write-Host 'uninstall'\n");
    project::BuildRequest request;
    request.projectDir = dir;
    request.packer = project::Packer::builtin;
    const auto plan = project::makeBuildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    testing::makeDirs(dir + native("/build"));
    ASSERT_TRUE(writePackage(*plan, kEpoch).ok());

    const std::vector<ReadEntry> entries = readArchive(readFile(plan->paths.package));
    std::vector<std::string> names;
    for (const ReadEntry& e : entries) names.push_back(e.name);
    const std::string corePropertiesEntry =
        "package/services/metadata/core-properties/13c9f75a56d91dec7f7f8ae2bc5387a7.psmdcp";
    ASSERT_EQ(names, (std::vector<std::string>{"_rels/.rels", "Acme.Tool.nuspec", "payload/setup.exe",
                                                "tools/chocolateyInstall.ps1",
                                                "tools/chocolateyUninstall.ps1",
                                                "[Content_Types].xml", corePropertiesEntry}));
    EXPECT_EQ(entries[0].data, golden("metadata-package.rels"));
    EXPECT_EQ(entries[1].data, golden("metadata-package-manifest.xml"));
    EXPECT_EQ(entries[6].data, golden("metadata-package.psmdcp"));
}

// NuGet files a manifest under the oldest schema that holds what it states.
TEST(PackagedNuspec, NamesTheOldestSchemaThatHoldsIt) {
    const auto schema = [](const PackageMetadata& m) {
        const std::string xml = packagedNuspec(m);
        const size_t at = xml.find("packaging/") + 10;
        return xml.substr(at, 7);
    };
    PackageMetadata m;
    m.Version = "1.0.0";
    EXPECT_EQ(schema(m), "2010/07");
    m.Title = "t";
    m.Summary = "s";
    m.ProjectUrl = m.LicenseUrl = m.IconUrl = "https://acme.example/";
    m.RequireLicenseAcceptance = true;
    EXPECT_EQ(schema(m), "2010/07");
    for (std::string PackageMetadata::*field : {&PackageMetadata::ReleaseNotes,
                                                &PackageMetadata::Copyright}) {
        PackageMetadata with = m;
        with.*field = "x";
        EXPECT_EQ(schema(with), "2011/08");
        with.Version = "1.0.0-beta";
        EXPECT_EQ(schema(with), "2011/10");
    }
    m.Version = "1.0.0-beta.1";
    EXPECT_EQ(schema(m), "2011/10");
    m.Dependencies = {{"a", ""}};
    EXPECT_EQ(schema(m), "2013/05");
    m.Version = "1.0.0";
    EXPECT_EQ(schema(m), "2013/05");
}

TEST(WritePackage, TheSameInputsGiveTheSameBytes) {
    TempDir t;
    const PackProject p(t);
    const std::string first = p.path("build/first.nupkg");
    const std::string second = p.path("build/second.nupkg");
    // 2021-03-04 05:06:08 UTC for the payload, a day later for the description.
    constexpr std::int64_t kPayloadTime = 1614834368;
    constexpr std::int64_t kDescriptionTime = kPayloadTime + 86400;
    setModificationTime(p.path("payload/a.txt"), kPayloadTime);
    setModificationTime(p.path("build-info.yaml"), kDescriptionTime);
    setModificationTime(p.path("tools/chocolateyInstall.ps1"), kPayloadTime - 100);
    ASSERT_TRUE(writePackage(p.plan(first), std::nullopt).ok());
    // A later build writes the hooks anew: their own time does not count.
    setModificationTime(p.path("tools/chocolateyInstall.ps1"), kPayloadTime + 100);
    ASSERT_TRUE(writePackage(p.plan(second), std::nullopt).ok());
    EXPECT_EQ(readFile(first), readFile(second));

    for (const ReadEntry& e : readArchive(readFile(first))) {
        const archive::DosTime want = archive::dosTimeAt(
            e.name == "payload/a.txt" ? kPayloadTime : kDescriptionTime, archive::Clock::local);
        if (e.name == "payload/a.txt" || e.name.rfind("payload/", 0) != 0) {
            EXPECT_EQ(e.dosTime, want.time) << e.name;
            EXPECT_EQ(e.dosDate, want.date) << e.name;
        }
    }

    // SOURCE_DATE_EPOCH stamps every entry alike, whatever the files' times.
    ASSERT_TRUE(writePackage(p.plan(first), kEpoch).ok());
    setModificationTime(p.path("payload/a.txt"), kPayloadTime + 3600);
    setModificationTime(p.path("build-info.yaml"), kPayloadTime + 7200);
    ASSERT_TRUE(writePackage(p.plan(second), kEpoch).ok());
    EXPECT_EQ(readFile(first), readFile(second));
}

// The content types take memory bounded whatever the number of distinct
// extensions: past a bound, a file of an extension not met yet gets an Override
// of its own. Every file keeps its content type.
TEST(WritePackage, PastABoundNewExtensionsGetOverrides) {
    TempDir t;
    const PackProject p(t);
    constexpr int kFiles = 450;
    const std::string longExtension(100, 'e');
    const auto extension = [&](int i) { return longExtension + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i) {
        writeFile(p.path("payload/many/f" + std::to_string(i) + "." + extension(i)), "x");
    }
    writeFile(p.path("payload/many/zz.TXT"), "an extension met before");
    const std::string pkg = p.path("build/Tool.nupkg");
    ASSERT_TRUE(writePackage(p.plan(pkg), kEpoch).ok());

    const std::string types = testing::archiveEntry(pkg, "[Content_Types].xml");
    size_t defaultBytes = 0;
    for (size_t at = types.find("  <Default "); at != std::string::npos;
         at = types.find("  <Default ", at + 1)) {
        defaultBytes += types.find('\n', at) + 1 - at;
    }
    // The bound, and the manifest's own Default, which comes last.
    EXPECT_LE(defaultBytes, 64u * 1024 + 64);
    const auto has = [&](const std::string& line) {
        return types.find("  <" + line + " ContentType=\"application/octet\" />\n") !=
               std::string::npos;
    };
    int overrides = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "payload/many/f" + std::to_string(i) + "." + extension(i);
        const bool byDefault = has("Default Extension=\"" + extension(i) + "\"");
        const bool byOverride = has("Override PartName=\"/" + name + "\"");
        EXPECT_NE(byDefault, byOverride) << name;
        overrides += byOverride;
    }
    EXPECT_GT(overrides, 0);
    EXPECT_LT(overrides, kFiles);
    EXPECT_TRUE(has("Default Extension=\"txt\""));
    EXPECT_FALSE(has("Override PartName=\"/payload/many/zz.TXT\""));
    EXPECT_TRUE(has("Default Extension=\"nuspec\""));
}

// A file that cannot be read ends the package; what was begun is removed and an
// earlier package stays as it was.
TEST(WritePackage, AFailureLeavesNoPartialPackage) {
    TempDir t;
    const PackProject p(t);
    const std::string pkg = p.path("build/Tool.nupkg");
    writeFile(pkg, "an earlier package");
    testing::UnreadableFile unreadable(p.path("payload/b.TXT"));
    if (!unreadable.skipReason().empty()) GTEST_SKIP() << unreadable.skipReason();
    const auto r = writePackage(p.plan(pkg), kEpoch);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(p.path("payload/b.TXT")), std::string::npos)
        << r.error().message();
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool.nupkg"});
    EXPECT_EQ(readFile(pkg), "an earlier package");
}

#ifndef _WIN32
// The plan judged every entry; one swapped afterwards is refused when the writer
// opens it, and nothing is left in build: a FIFO (which would make it wait for a
// writer forever), a dangling link, a link to a secret elsewhere on the agent.
TEST(WritePackage, RefusesAnEntrySwappedAfterThePlan) {
    TempDir t;
    const PackProject p(t);
    const std::string pkg = p.path("build/Tool.nupkg");
    const std::string swapped = p.path("payload/a.txt");
    writeFile(t / "secret.txt", "the agent's secret");
    for (const char* swap : {"fifo", "dangling link", "link to a secret"}) {
        SCOPED_TRACE(swap);
        const project::BuildPlan plan = p.plan(pkg);
        ASSERT_EQ(unlink(swapped.c_str()), 0);
        if (swap == std::string("fifo")) {
            ASSERT_EQ(mkfifo(swapped.c_str(), 0600), 0);
        } else if (swap == std::string("dangling link")) {
            ASSERT_EQ(symlink("missing", swapped.c_str()), 0);
        } else {
            ASSERT_EQ(symlink((t / "secret.txt").c_str(), swapped.c_str()), 0);
        }
        const auto r = writePackage(plan, kEpoch);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message().find(swapped), std::string::npos) << r.error().message();
        EXPECT_TRUE(entryNames(p.path("build")).empty());
        ASSERT_EQ(unlink(swapped.c_str()), 0);
        writeFile(swapped, "payload/a.txt");
    }
}
#endif

}  // namespace
}  // namespace veskalpkg::nuget
