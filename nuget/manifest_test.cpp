#include "nuget/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "project/project_files.h"
#include "tests/golden.h"
#include "tests/metadata_fixture.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {
namespace {

using testing::TempDir;

project::BuildInfo buildInfo(std::string description = "") {
    project::BuildInfo bi;
    bi.Product = {"com.acme.tool", "1.2.3", "Tool", "Acme", std::move(description)};
    return bi;
}

// The hook entries use the platform's separator.
const std::string kInstallHook = joinPath({"tools", "chocolateyInstall.ps1"});
const std::string kBeforeModifyHook = joinPath({"tools", "chocolateyBeforeModify.ps1"});

std::string fileLine(const std::string& path) {
    return "\n    <file src=\"" + path + "\" target=\"" + path + "\"></file>";
}

// The manifest of Tool 1.2.3 with the default description, up to its file list.
const std::string kToolManifestHead =
    "<package>\n"
    "  <metadata>\n"
    "    <id>com.acme.tool</id>\n"
    "    <version>1.2.3</version>\n"
    "    <authors>Acme</authors>\n"
    "    <requireLicenseAcceptance>false</requireLicenseAcceptance>\n"
    "    <description>Tool version 1.2.3 for com.acme.tool by Acme</description>\n"
    "    <tags>admin</tags>\n"
    "  </metadata>\n"
    "  <files>";

// A whole manifest of Tool 1.2.3 with the default description and these entries.
std::string toolManifest(const std::vector<std::string>& paths) {
    std::string doc = kToolManifestHead;
    for (const std::string& path : paths) doc += fileLine(path);
    return doc + "\n  </files>\n</package>";
}

TEST(NuspecTest, EncodesTheWholeDocument) {
    const Package package{
        nuspecMetadata(buildInfo()),
        {{"payload/app.exe", "payload/app.exe"},
         {"tools\\chocolateyInstall.ps1", "tools\\chocolateyInstall.ps1"},
         {"tools\\chocolateyBeforeModify.ps1", "tools\\chocolateyBeforeModify.ps1"}}};
    EXPECT_EQ(encodeNuspec(package),
              kToolManifestHead +
                  "\n"
                  "    <file src=\"payload/app.exe\" target=\"payload/app.exe\"></file>\n"
                  "    <file src=\"tools\\chocolateyInstall.ps1\" "
                  "target=\"tools\\chocolateyInstall.ps1\"></file>\n"
                  "    <file src=\"tools\\chocolateyBeforeModify.ps1\" "
                  "target=\"tools\\chocolateyBeforeModify.ps1\"></file>\n"
                  "  </files>\n"
                  "</package>");
}

TEST(NuspecTest, EmptyValuesKeepTheirElementsAndTextIsEscaped) {
    project::BuildInfo bi;
    bi.Product.Description = "Tools & more\nfor <admins>";
    const Package package{nuspecMetadata(bi),
                          {{"payload/R&D \"x\" 'y'.txt", "payload/R&D \"x\" 'y'.txt"},
                           {"payload/bad\xFF\x01.txt", "payload/bad\xFF\x01.txt"}}};
    EXPECT_EQ(encodeNuspec(package),
              "<package>\n"
              "  <metadata>\n"
              "    <id></id>\n"
              "    <version></version>\n"
              "    <authors></authors>\n"
              "    <requireLicenseAcceptance>false</requireLicenseAcceptance>\n"
              "    <description>Tools &amp; more&#xA;for &lt;admins&gt;</description>\n"
              "    <tags>admin</tags>\n"
              "  </metadata>\n"
              "  <files>\n"
              "    <file src=\"payload/R&amp;D &#34;x&#34; &#39;y&#39;.txt\" "
              "target=\"payload/R&amp;D &#34;x&#34; &#39;y&#39;.txt\"></file>\n"
              "    <file src=\"payload/bad\uFFFD\uFFFD.txt\" "
              "target=\"payload/bad\uFFFD\uFFFD.txt\"></file>\n"
              "  </files>\n"
              "</package>");
}

TEST(NuspecTest, DescriptionDefaultsToNameVersionIdentifierAndDeveloper) {
    EXPECT_EQ(nuspecMetadata(buildInfo()).Description,
              "Tool version 1.2.3 for com.acme.tool by Acme");
    EXPECT_EQ(nuspecMetadata(buildInfo("Given")).Description, "Given");
    EXPECT_EQ(nuspecMetadata(project::BuildInfo{}).Description, "version  for  by");
}

// NuGet's client trims every text of the manifest it packs (a block scalar's
// closing line feed too): both manifests state the trimmed text, and a text
// that is only white space is not stated.
TEST(NuspecTest, TextsAreTrimmedAsNuGetTrimsThem) {
    project::BuildInfo bi = buildInfo("  Line one\nline two\n");
    project::ProductInfo& p = bi.Product;
    p.Developer = " Acme,  Inc. ";
    p.Title = "\xE3\x80\x80Tool\t";
    p.Summary = " \n ";
    p.ReleaseNotes = "Fixed:\n- the crash\n";
    p.Copyright = " (c) Acme ";
    const PackageMetadata m = nuspecMetadata(bi);
    EXPECT_EQ(m.Description, "Line one\nline two");
    EXPECT_EQ(m.Authors, "Acme,  Inc.");
    EXPECT_EQ(m.Title, "Tool");
    EXPECT_EQ(m.ReleaseNotes, "Fixed:\n- the crash");
    EXPECT_EQ(m.Copyright, "(c) Acme");
    for (const MetadataElement& element : metadataElements(m)) {
        EXPECT_NE(element.name, "summary");
    }
    bi.Product.Description = " \n";
    EXPECT_EQ(nuspecMetadata(bi).Description, "Tool version 1.2.3 for com.acme.tool by Acme,  Inc.");
}

TEST(NuspecTest, EscapesWhatXmlCannotCarryAsIs) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string fffd = "\uFFFD";
    const std::vector<Case> cases = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&#34;e&#39;f"},
        {"\t\n\r", "&#x9;&#xA;&#xD;"},
        {std::string("\x00\x01\x1F", 3), fffd + fffd + fffd},  // other control characters
        {"\x7F \u00E9 \uD7FF \uE000 \U00010000 \U0010FFFF \uFFFD",
         "\x7F \u00E9 \uD7FF \uE000 \U00010000 \U0010FFFF \uFFFD"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},  // U+FFFE and U+FFFF
        {"x\xFFy", "x" + fffd + "y"},               // a byte that never starts UTF-8
        {"\xE2\x82"
         "A",
         fffd + fffd + "A"},                              // a truncated sequence
        {"end\xC3", "end" + fffd},                        // truncated at the end
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // an encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(xmlEscape(c.in), c.out) << quote(c.in);
}

// The rules of text and attribute values read as plainly as possible: every
// character decoded on its own and written as a reference, as itself or as U+FFFD.
std::string modelEscape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const long cp = decodeUtf8(text, i, length);
        switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default:
                if ((cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                    (cp >= 0x10000 && cp <= 0x10FFFF)) {
                    out.append(text.substr(i, length));
                } else {
                    out += "\uFFFD";
                }
        }
        i += length;
    }
    return out;
}

// Pieces of hostile names: markup, controls, a backslash, characters of every
// UTF-8 length, the two non-characters XML cannot carry and malformed sequences.
// Windows keeps only what its file names can hold.
const std::vector<std::string> kNamePieces = {
    "a",
    "Z",
    "0",
    " ",
    ".",
    "-",
    "&",
    "'",
    "\u00E9",
    "\u20AC",
    "\U0001F600",
    "\uFFFD",
#ifndef _WIN32
    "<",
    ">",
    "\"",
    "\\",
    "\t",
    "\n",
    "\r",
    "\x01",
    "\x1F",
    "\x7F",
    "\xEF\xBF\xBE",
    "\xEF\xBF\xBF",
    "\xFF",
    "\xC0\xAF",
    "\xED\xA0\x80",
    "\xE2\x82",
    "\xF4\x90\x80\x80",
#endif
};

std::string hostileText(std::mt19937& rng, size_t maxPieces) {
    std::string text;
    for (size_t n = 1 + rng() % maxPieces; n > 0; --n)
        text += kNamePieces[rng() % kNamePieces.size()];
    return text;
}

// Runs of characters written as they are, next to every kind of character that
// ends a run, at every position.
TEST(NuspecTest, EscapingAgreesWithTheCharacterByCharacterRules) {
    std::mt19937 rng(12);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = hostileText(rng, 12);
        ASSERT_EQ(xmlEscape(text), modelEscape(text)) << quote(text);
    }
}

// The manifest of the project in dir_, a copy-mode project of Tool 1.2.3, as the
// build plans it.
class GenerateNuspecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeFile(dir_ / "build-info.yaml",
                           "product:\n  name: Tool\n  version: 1.2.3\n  developer: Acme\n"
                           "  identifier: com.acme.tool\ninstall_location: C:\\Apps\n"
                           "postinstall_action: restart\n");
        testing::makeDirs(dir_ / "scripts");
    }
    std::string nuspecPath() const { return dir_ / "Tool.nuspec"; }
    Result<void> generate() const {
        project::BuildRequest request;
        request.projectDir = dir_.path();
        const auto plan = project::makeBuildPlan(request);
        if (!plan) return plan.error();
        return generateNuspec(*plan);
    }
    TempDir dir_;
};

const std::string kUninstallHook = joinPath({"tools", "chocolateyUninstall.ps1"});

TEST_F(GenerateNuspecTest, ListsNestedPayloadInWalkOrderWithForwardSlashes) {
    for (const char* file :
         {"payload/B.txt", "payload/a.txt", "payload/a/z.txt", "payload/a/b/c.txt", "payload/a-b/x",
          "payload/.hidden", "payload/with space.txt", "payload/a/b/\u00E9t\u00E9.txt"}) {
        testing::writeFile(dir_ / file, "x");
    }
    testing::makeDirs(dir_ / "payload/empty/deeper");
    testing::writeFile(dir_ / "scripts/PreInstall.PS1", "Write-Host 'pre'\n");

    const auto generated = generate();
    ASSERT_TRUE(generated.ok()) << generated.error().message();
    EXPECT_EQ(
        testing::readFile(nuspecPath()),
        toolManifest({"payload/.hidden", "payload/B.txt", "payload/a/b/c.txt",
                      "payload/a/b/\u00E9t\u00E9.txt", "payload/a/z.txt", "payload/a-b/x",
                      "payload/a.txt", "payload/with space.txt", kInstallHook, kBeforeModifyHook,
                      kUninstallHook, joinPath({"tools", "PreInstall.PS1"})}));
}

// The hooks run the lifecycle scripts from beside themselves: each is packed
// into tools after the hooks, the pre-install scripts first, each kind in name
// order.
TEST_F(GenerateNuspecTest, ListsTheLifecycleScriptsAfterTheHooks) {
    testing::writeFile(dir_ / "scripts/postinstall-b.ps1", "b");
    testing::writeFile(dir_ / "scripts/PostInstall-A.ps1", "a");
    testing::writeFile(dir_ / "scripts/preinstall O'Neil & co.ps1", "pre");
    testing::writeFile(dir_ / "payload/app.exe", "MZ");
    ASSERT_TRUE(generate().ok());
    EXPECT_EQ(testing::readFile(nuspecPath()),
              toolManifest({"payload/app.exe", kInstallHook, kBeforeModifyHook,
                            joinPath({"tools", "chocolateyUninstall.ps1"}),
                            joinPath({"tools", "preinstall O&#39;Neil &amp; co.ps1"}),
                            joinPath({"tools", "PostInstall-A.ps1"}),
                            joinPath({"tools", "postinstall-b.ps1"})}));
}

// The manifest is written while the payload is walked, a block at a time. Over a
// tree of hostile names many blocks long it must give the bytes of the whole
// document put together from a plain recursive listing.
TEST_F(GenerateNuspecTest, AHostileTreeGivesTheBytesOfTheWholeDocument) {
    std::mt19937 rng(2024);
    std::vector<std::string> folders = {"payload"};
    for (int i = 0; i < 1200; ++i) {
        const std::string parent = folders[rng() % folders.size()];
        // Of names the build takes: Windows must be able to hold them.
        std::string name;
        do {
            name = hostileText(rng, 10) + "-" + std::to_string(i);
        } while (project::windowsNameProblem(name));
        const std::string path = parent + "/" + name;
        if (rng() % 8 == 0 && std::count(path.begin(), path.end(), '/') < 4) {
            testing::makeDirs(dir_ / path);
            folders.push_back(path);
        } else {
            testing::writeFile(dir_ / path, "");
        }
    }
    testing::makeDirs(dir_ / "payload/empty folder/deeper");

    std::vector<std::string> files;
    const auto listAll = [&](const std::string& dir, const std::string& relative,
                             const auto& self) -> void {
        const auto entries = platform::listDirectory(dir);
        ASSERT_TRUE(entries.ok()) << entries.error().message();
        for (const platform::DirEntry& e : *entries) {
            std::string path = relative + "/" + e.name;
            if (e.isDirectory) {
                self(joinPath({dir, e.name}), path, self);
            } else {
                for (char& c : path) {
                    if (c == '\\') c = '/';
                }
                files.push_back(path);
            }
        }
    };
    listAll(dir_ / "payload", "payload", listAll);
    std::string want = kToolManifestHead;
    for (const std::string& path : files) {
        const std::string escaped = modelEscape(path);
        want += "\n    <file src=\"" + escaped + "\" target=\"" + escaped + "\"></file>";
    }
    want += fileLine(kInstallHook) + fileLine(kUninstallHook) + "\n  </files>\n</package>";
    ASSERT_GT(want.size(), 150u * 1024) << "the document should be several write blocks long";

    ASSERT_TRUE(generate().ok());
    const std::string got = testing::readFile(nuspecPath());
    if (got != want) {
        const size_t at = static_cast<size_t>(
            std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
        ADD_FAILURE() << "the manifest differs from byte " << at
                      << " on: " << quote(got.substr(at, 100)) << " instead of "
                      << quote(want.substr(at, 100));
    }
}

TEST_F(GenerateNuspecTest, EmptyOrMissingPayloadListsTheInstallHookOnly) {
    testing::writeFile(dir_ / "scripts/preinstall.ps1.txt", "not a script");

    ASSERT_TRUE(generate().ok());  // no payload folder at all
    EXPECT_EQ(testing::readFile(nuspecPath()), toolManifest({kInstallHook}));

    testing::makeDirs(dir_ / "payload/only/folders");
    ASSERT_TRUE(generate().ok());
    EXPECT_EQ(testing::readFile(nuspecPath()), toolManifest({kInstallHook}));
}

TEST_F(GenerateNuspecTest, ReplacesAnEarlierManifest) {
    testing::writeFile(nuspecPath(), std::string(8192, 'x'));
    ASSERT_TRUE(generate().ok());
    EXPECT_EQ(testing::readFile(nuspecPath()), toolManifest({kInstallHook}));
}

// Links into payload and scripts are listed as entries of their own, never
// followed.
TEST_F(GenerateNuspecTest, ListsLinksWithoutFollowingThem) {
    if (!testing::canCreateSymlinks()) GTEST_SKIP() << "symbolic links cannot be created here";
    testing::writeFile(dir_ / "scripts/data.txt", "x");
    testing::makeDirs(dir_ / "payload");
    ASSERT_TRUE(testing::createSymlink("../scripts/data.txt", dir_ / "payload/filelink", false));
    ASSERT_TRUE(generate().ok());
    EXPECT_EQ(testing::readFile(nuspecPath()),
              toolManifest({"payload/filelink", kInstallHook, kUninstallHook}));
}

// A junction leads to a folder, which a package cannot hold as one entry.
TEST_F(GenerateNuspecTest, RefusesAJunctionInThePayload) {
    testing::writeFile(dir_ / "payload/inside/data.txt", "x");
    if (!testing::createJunction(dir_ / "payload/inside", dir_ / "payload/junction")) {
        GTEST_SKIP() << "junctions exist only on Windows, and Wine cannot create them";
    }
    const auto r = generate();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("a link to the folder"), std::string::npos)
        << r.error().message();
}

// The NuGet client replaces $name$ (and $$) in what it packs: such a value or
// payload path is refused on its path; a lone dollar, or one with no name
// between two, is no token and passes.
TEST_F(GenerateNuspecTest, ValuesTheClientWouldRewriteAreRefused) {
    const auto plan = [&](const std::string& developer) {
        testing::writeFile(dir_ / "build-info.yaml",
                           "product:\n  name: Tool\n  version: 1.2.3\n  developer: '" + developer +
                               "'\n  identifier: com.acme.tool\ninstall_location: C:\\Apps\n");
        testing::writeFile(dir_ / "payload/app.txt", "x");
        project::BuildRequest request;
        request.projectDir = dir_.path();
        return project::makeBuildPlan(request);
    };
    for (const char* developer : {"ACME", "US$ 5", "a $ b $", "$", "50$ or $x y$", "$a.b$"}) {
        SCOPED_TRACE(developer);
        const auto p = plan(developer);
        ASSERT_TRUE(p.ok()) << p.error().message();
        const auto r = checkClientTokens(*p);
        EXPECT_TRUE(r.ok()) << r.error().message();
    }
    const struct {
        const char* developer;
        const char* token;
    } refused[] = {{"ACME $Labs$ GmbH", "$Labs$"},
                   {"x$$y", "$$"},
                   {"$id_1$", "$id_1$"},
                   {"$\xc5\x82$", "$\xc5\x82$"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.developer);
        const auto p = plan(c.developer);
        ASSERT_TRUE(p.ok()) << p.error().message();
        const auto r = checkClientTokens(*p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(),
                  "the NuGet client would replace " + quote(c.token) +
                      " in the package's authors (" + quote(c.developer) +
                      ") with the value of a property of that name, or with nothing: build with "
                      "-nupkg-builtin, which packs it as written, or write it without the dollar "
                      "signs");
    }
    testing::writeFile(dir_ / "payload/$version$.txt", "x");
    const auto p = plan("ACME");
    ASSERT_TRUE(p.ok()) << p.error().message();
    const auto r = checkClientTokens(*p);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("would replace \"$version$\" in the path of " +
                                       p->paths.payloadSource("$version$.txt")),
              std::string::npos)
        << r.error().message();
}

// Every key of the description that the manifest states, in the order NuGet
// writes a package's manifest, each escaped by the one rule, the dependencies'
// ranges in NuGet's normal form and one without a version left without one.
TEST_F(GenerateNuspecTest, StatesEveryMetadataKey) {
    testing::writeFile(dir_ / "build-info.yaml", std::string(testing::kEveryMetadataKey));
    testing::writeFile(dir_ / "payload/setup.exe", "MZ");
    const auto generated = generate();
    ASSERT_TRUE(generated.ok()) << generated.error().message();
    std::string want = testing::golden("metadata-manifest.xml");
    // The hooks' entries use the platform's separator.
    const std::string tools = joinPath({"tools", "x"}).substr(0, 6);
    for (size_t at = want.find("tools/"); at != std::string::npos; at = want.find("tools/", at)) {
        want.replace(at, tools.size(), tools);
        at += tools.size();
    }
    EXPECT_EQ(testing::readFile(nuspecPath()), want);
}

// The NuGet client refuses an element its schema lacks, and Chocolatey's own
// links are such elements: each is refused on its path, naming the built-in
// writer.
TEST_F(GenerateNuspecTest, ChocolateysOwnLinksAreRefusedOnTheClientsPath) {
    testing::writeFile(dir_ / "payload/setup.exe", "MZ");
    const auto plan = [&](const std::string& extra) {
        testing::writeFile(dir_ / "build-info.yaml",
                           "product:\n  name: Tool\n  version: 1.2.3\n  developer: Acme\n"
                           "  identifier: com.acme.tool\n" + extra);
        project::BuildRequest request;
        request.projectDir = dir_.path();
        return project::makeBuildPlan(request);
    };
    const auto plain = plan("  project_url: https://acme.example/\n");
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_TRUE(checkClientElements(*plain).ok());
    const std::pair<std::string, std::string> refused[] = {
        {"package_source_url", "packageSourceUrl"},
        {"docs_url", "docsUrl"},
        {"bug_tracker_url", "bugTrackerUrl"},
    };
    for (const auto& [key, element] : refused) {
        const auto p = plan("  " + key + ": https://acme.example/x\n");
        ASSERT_TRUE(p.ok()) << p.error().message();
        const auto r = checkClientElements(*p);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.error().message(),
                  "the NuGet client cannot pack " + key + ": its manifest schema has no <" +
                      element +
                      ">, which only Chocolatey's own tools know: build with -nupkg-builtin, "
                      "which packs it, or leave " + key + " out");
    }
}

TEST_F(GenerateNuspecTest, ManifestIsWrittenWithMode0666) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows applies no permission modes";
#else
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(generate().ok());
    struct stat st;
    ASSERT_EQ(stat(nuspecPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(GenerateNuspecTest, CreateErrorIsReported) {
    testing::makeDirs(nuspecPath());  // a folder where the manifest should go
    const auto result = generate();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "failed to create .nuspec file: " +
                  platform::writeFile(nuspecPath(), "").error().message());
}

}  // namespace
}  // namespace veskalpkg::nuget
