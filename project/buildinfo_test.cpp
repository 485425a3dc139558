#include "project/buildinfo.h"

#include <gtest/gtest.h>

#include <ostream>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "project/layout.h"
#include "project/yaml_reader.h"
#include "tests/testutil.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project {

// Readable failure output for records.
void PrintTo(const BuildInfo& b, std::ostream* os) {
    *os << "{InstallLocation=" << b.InstallLocation << "|PostInstallAction=" << b.PostInstallAction
        << "|SigningCertificate=" << b.SigningCertificate
        << "|SigningThumbprint=" << b.SigningThumbprint << "|Identifier=" << b.Product.Identifier
        << "|Version=" << b.Product.Version << "|Name=" << b.Product.Name
        << "|Developer=" << b.Product.Developer << "|Description=" << b.Product.Description
        << "|SilentArgs=" << b.SilentArgs << "|Architectures=" << b.Intune.Architectures
        << "|MinimumWindows=" << b.Intune.MinimumWindows << "|Title=" << b.Product.Title
        << "|Summary=" << b.Product.Summary << "|Tags=" << b.Product.Tags
        << "|ReleaseNotes=" << b.Product.ReleaseNotes << "|ProjectUrl=" << b.Product.ProjectUrl
        << "|LicenseUrl=" << b.Product.LicenseUrl << "|IconUrl=" << b.Product.IconUrl
        << "|PackageSourceUrl=" << b.Product.PackageSourceUrl << "|DocsUrl=" << b.Product.DocsUrl
        << "|BugTrackerUrl=" << b.Product.BugTrackerUrl << "|Copyright=" << b.Product.Copyright
        << "|RequireLicenseAcceptance=" << b.Product.RequireLicenseAcceptance
        << "|ChocolateySource=" << b.Chocolatey.Source
        << "|InstallScript=" << b.Chocolatey.InstallScript << "|Dependencies=";
    for (const Dependency& d : b.Product.Dependencies) *os << d.Id << ":" << d.Versions << ";";
    *os << "}";
}

namespace {

bool sameDependencies(const std::vector<Dependency>& a, const std::vector<Dependency>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Dependency& x, const Dependency& y) {
                          return x.Id == y.Id && x.Versions == y.Versions;
                      });
}

bool sameMetadata(const ProductInfo& a, const ProductInfo& b) {
    return a.Title == b.Title && a.Summary == b.Summary && a.Tags == b.Tags &&
           a.ReleaseNotes == b.ReleaseNotes && a.ProjectUrl == b.ProjectUrl &&
           a.LicenseUrl == b.LicenseUrl && a.IconUrl == b.IconUrl &&
           a.PackageSourceUrl == b.PackageSourceUrl && a.DocsUrl == b.DocsUrl &&
           a.BugTrackerUrl == b.BugTrackerUrl && a.Copyright == b.Copyright &&
           a.RequireLicenseAcceptance == b.RequireLicenseAcceptance &&
           sameDependencies(a.Dependencies, b.Dependencies);
}

bool sameRecord(const BuildInfo& a, const BuildInfo& b) {
    return sameMetadata(a.Product, b.Product) && a.InstallLocation == b.InstallLocation && a.PostInstallAction == b.PostInstallAction &&
           a.SigningCertificate == b.SigningCertificate &&
           a.SigningThumbprint == b.SigningThumbprint &&
           a.Product.Identifier == b.Product.Identifier && a.Product.Version == b.Product.Version &&
           a.Product.Name == b.Product.Name && a.Product.Developer == b.Product.Developer &&
           a.Product.Description == b.Product.Description && a.SilentArgs == b.SilentArgs &&
           a.Installer == b.Installer && a.Intune.Architectures == b.Intune.Architectures &&
           a.Intune.MinimumWindows == b.Intune.MinimumWindows &&
           a.Chocolatey.Source == b.Chocolatey.Source &&
           a.Chocolatey.InstallScript == b.Chocolatey.InstallScript;
}

BuildInfo record(std::string location, std::string action, std::string certificate,
                 std::string thumbprint, ProductInfo product) {
    BuildInfo bi;
    bi.InstallLocation = std::move(location);
    bi.PostInstallAction = std::move(action);
    bi.SigningCertificate = std::move(certificate);
    bi.SigningThumbprint = std::move(thumbprint);
    bi.Product = std::move(product);
    return bi;
}

BuildInfo withProduct(ProductInfo p) { return record("", "", "", "", std::move(p)); }

BuildInfo withChocolatey(ChocolateyInfo chocolatey) {
    BuildInfo b;
    b.Chocolatey = std::move(chocolatey);
    return b;
}

BuildInfo withIntune(IntuneInfo intune) {
    BuildInfo bi;
    bi.Intune = std::move(intune);
    return bi;
}

BuildInfo withLocation(std::string location) { return record(std::move(location), "", "", "", {}); }

// A description of the product's metadata alone, filled by `fill`.
template <typename Fill>
BuildInfo withMetadata(Fill fill) {
    BuildInfo bi;
    fill(bi.Product);
    return bi;
}

// UTF-16 of an ASCII or UTF-8 text, with the mark of the given byte order.
std::string utf16(std::string_view utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const auto put = [&](unsigned unit) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t i = 0; i < utf8.size();) {
        size_t length;
        const long cp = decodeUtf8(utf8, i, length);
        i += length;
        if (cp >= 0x10000) {
            put(0xD800 + ((static_cast<unsigned>(cp) - 0x10000) >> 10));
            put(0xDC00 + ((static_cast<unsigned>(cp) - 0x10000) & 0x3FF));
        } else {
            put(static_cast<unsigned>(cp));
        }
    }
    return out;
}

struct ReadCase {
    const char* name;
    std::string yaml;
    BuildInfo want;
};

const std::vector<ReadCase>& readCases() {
    static const std::vector<ReadCase> cases = {
        {"every field",
         "install_location: C:\\Tools\\App\n"
         "postinstall_action: restart\n"
         "signing_certificate: CN=Acme\n"
         "signing_thumbprint: 0123ABCD\n"
         "product:\n"
         "  identifier: com.acme.app\n"
         "  version: 1.2.3\n"
         "  name: App\n"
         "  developer: Acme Corp\n"
         "  description: The app\n",
         record("C:\\Tools\\App", "restart", "CN=Acme", "0123ABCD",
                {"com.acme.app", "1.2.3", "App", "Acme Corp", "The app"})},
        {"silent arguments", "silent_args: /VERYSILENT /SUPPRESSMSGBOXES\n",
         [] {
             BuildInfo bi;
             bi.SilentArgs = "/VERYSILENT /SUPPRESSMSGBOXES";
             return bi;
         }()},
        {"empty file", "", {}},
        {"only blank lines and comments", "\n# a comment\n\n   # another\n  \n \r\n", {}},
        {"null file", "~\n", {}},
        {"null word file", "null", {}},
        {"empty document", "---\n...\n", {}},
        {"utf-8 byte-order mark", "\xEF\xBB\xBFproduct:\n  name: App\n",
         withProduct({"", "", "App", "", ""})},
        {"utf-16 little-endian",
         utf16("product:\r\n  name: Caf\xC3\xA9 \xF0\x9F\x98\x80\r\n", false),
         withProduct({"", "", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "", ""})},
        {"utf-16 big-endian", utf16("install_location: D:\\x\n", true), withLocation("D:\\x")},
        {"second document ignored",
         "product:\n  name: First\n---\nproduct:\n  name: Second\n  version: 2\n",
         withProduct({"", "", "First", "", ""})},
        {"malformed second document not read", "install_location: a\n---\n[\n", withLocation("a")},
        {"keys beginning with x- are left for other tools, whatever their value",
         "x-install_location: C:\\x\n"
         "x-extra: [1, {a: b}, [c]]\n"
         "x-more:\n  deep:\n    - x\n"
         "product:\n"
         "  x-nested: {x: [y, {z: 1}]}\n"
         "  x-list:\n    - a\n"
         "  name: N\n"
         "  x-: scalar\n",
         withProduct({"", "", "N", "", ""})},
        {"repeated text key keeps the later value", "install_location: a\ninstall_location: b\n",
         withLocation("b")},
        {"later null empties a text field", "install_location: a\ninstall_location:\n", {}},
        {"repeated product sets only its own keys",
         "product:\n  name: One\n  version: 1.0\nproduct:\n  name: Two\n",
         withProduct({"", "1.0", "Two", "", ""})},
        {"later null product empties all five",
         "product:\n  identifier: i\n  version: 1\n  name: n\n  developer: d\n"
         "  description: x\nproduct:\ninstall_location: L\n",
         withLocation("L")},
        {"later tilde product empties all five",
         "product: {identifier: i, version: 1, name: n, developer: d, description: x}\n"
         "product: ~\n",
         {}},
        {"scalars are the text written",
         "product:\n  version: 1.10\n  identifier: yes\n  name: 0x1F\n  developer: 1e3\n"
         "  description: .inf\n",
         withProduct({"yes", "1.10", "0x1F", "1e3", ".inf"})},
        {"unquoted null forms give empty text",
         "install_location: ~\npostinstall_action: null\nsigning_certificate: Null\n"
         "signing_thumbprint: NULL\nproduct:\n  name:\n  version: nuLL\n",
         withProduct({"", "nuLL", "", "", ""})},
        {"quoted null forms are text",
         "install_location: \"~\"\nsigning_certificate: \"NULL\"\n"
         "signing_thumbprint: ''\nproduct:\n  name: 'null'\n",
         record("~", "", "NULL", "", {"", "", "null", "", ""})},
        {"single quotes: doubled quote, backslash as written",
         "install_location: 'C:\\Program Files\\It''s'\n", withLocation("C:\\Program Files\\It's")},
        {"unquoted backslashes as written", "install_location: C:\\Program Files\\n\\t\\\n",
         withLocation("C:\\Program Files\\n\\t\\")},
        {"double-quoted escapes", "product:\n  description: \"C:\\\\Apps\\tx\\u00e9\\x41\\\"\"\n",
         withProduct({"", "", "", "",
                      "C:\\Apps\tx\xC3\xA9"
                      "A\""})},
        {"a double-quoted path with its backslashes escaped",
         "install_location: \"C:\\\\Program Files\\\\\\\"Tool\\\"\"\n",
         withLocation("C:\\Program Files\\\"Tool\"")},
        {"block scalars",
         "product:\n  description: |\n    line one\n    line two\n  name: >-\n    folded\n    "
         "text\n",
         withProduct({"", "", "folded text", "", "line one\nline two\n"})},
        {"flow mappings", "{product: {name: A, version: '2'}, install_location: B}\n",
         record("B", "", "", "", {"", "2", "A", "", ""})},
        {"crlf line ends", "product:\r\n  name: A\r\ninstall_location: B\r\n",
         record("B", "", "", "", {"", "", "A", "", ""})},
        {"exactly the size limit",
         "install_location: x\n#" + std::string(yaml::kMaxInputBytes - 22, 'c') + "\n",
         withLocation("x")},
        {"nesting up to the limit in a key for other tools",
         "x-x: " + std::string(yaml::kMaxDepth - 1, '[') + std::string(yaml::kMaxDepth - 1, ']') +
             "\n",
         {}},

        // Anchors and aliases: an alias stands for the anchored node.
        {"alias to a scalar", "x-paths:\n  - &loc C:\\Apps\ninstall_location: *loc\n",
         withLocation("C:\\Apps")},
        {"alias to a product mapping", "x-base: &p {name: A, version: 1}\nproduct: *p\n",
         withProduct({"", "1", "A", "", ""})},
        {"alias to a null", "x-nothing: &n\ninstall_location: a\ninstall_location: *n\n", {}},
        {"alias bomb under a key for other tools costs nothing",
         "x-a: &a [x, x, x, x, x, x, x, x, x, x]\n"
         "x-b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "x-c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
         "x-d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "x-e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
         "x-f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
         "x-g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
         "x-h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
         "x-i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n"
         "install_location: ok\n",
         withLocation("ok")},

        // The merge key applies the named mapping's keys where it stands.
        {"merge overrides keys before it",
         "x-base: &b {name: A, version: 1}\nproduct:\n  name: Z\n  <<: *b\n  developer: D\n",
         withProduct({"", "1", "A", "D", ""})},
        {"keys after a merge override it",
         "x-base: &b {name: A, version: 1}\nproduct:\n  <<: *b\n  name: Z\n",
         withProduct({"", "1", "Z", "", ""})},
        {"merge of a list: earlier mappings take precedence",
         "x-a: &a {name: A}\nx-b: &b {name: B, version: 2}\nproduct:\n  <<: [*a, *b]\n",
         withProduct({"", "2", "A", "", ""})},
        {"top-level merge follows the product rule",
         "x-common: &c\n  product: {developer: D, name: X}\n  signing_thumbprint: T\n"
         "<<: *c\nproduct: {name: N}\n",
         record("", "", "", "T", {"", "", "N", "D", ""})},
        {"merged mapping with its own merge",
         "x-a: &a {name: A}\nx-b: &b {<<: *a, version: 2}\nproduct: {<<: *b}\n",
         withProduct({"", "2", "A", "", ""})},

        // Explicit tags: the value must read as the tagged kind; the field gets the text.
        {"core tags keep the text as written",
         "product:\n  version: !!int 010\n  name: !!str ~\n  identifier: !!float 1.5e3\n"
         "  developer: !!bool True\n  description: !!null ~\n"
         "install_location: !!int 0x1F\npostinstall_action: !!str restart\n"
         "signing_thumbprint: !!int -7\n",
         record("0x1F", "restart", "", "-7", {"1.5e3", "010", "~", "True", ""})},
        {"non-specific tag reads a string", "install_location: ! ~\n", withLocation("~")},
        {"tagged collections", "--- !!map\nproduct: !!map {name: A}\n",
         withProduct({"", "", "A", "", ""})},
        {"tags under keys for other tools are not read",
         "x-other: !!int abc\nx-more: !custom [x]\n",
         {}},
        {"verbatim core tag", "install_location: !<tag:yaml.org,2002:str> x\n", withLocation("x")},

        // Intune's requirements: the architectures in Graph's own spelling, whatever
        // their order, case or spaces.
        {"intune requirements", "intune:\n  architectures: X64, x86\n  minimum_windows: 2004\n",
         withIntune({"x86,x64", "2004"})},
        {"intune architectures alone", "intune: {architectures: x86}\n", withIntune({"x86", ""})},
        {"repeated intune sets only its own keys",
         "intune: {architectures: x64}\nintune: {minimum_windows: Windows11_23H2}\n",
         withIntune({"x64", "Windows11_23H2"})},

        // What the package's manifest states besides its identity.
        {"every metadata key",
         "product:\n"
         "  title: Acme Tool\n"
         "  summary: One line\n"
         "  tags: [acme, tools]\n"
         "  release_notes: |\n"
         "    Fixed:\n"
         "      - the crash\n"
         "  project_url: https://acme.example/tool\n"
         "  license_url: HTTPS://acme.example/licence?v=2#text\n"
         "  require_license_acceptance: true\n"
         "  icon_url: http://acme.example/icon.png\n"
         "  package_source_url: https://git.acme.example/packages/tool\n"
         "  docs_url: https://acme.example/docs\n"
         "  bug_tracker_url: https://acme.example/issues\n"
         "  copyright: (c) 2024 Acme\n"
         "  dependencies:\n"
         "    vcredist140: 14.30.0\n"
         "    Acme.Runtime: \"[1.0,2.0)\"\n"
         "    x-tool:\n",
         withMetadata([](ProductInfo& p) {
             p.Title = "Acme Tool";
             p.Summary = "One line";
             p.Tags = "acme tools";
             p.ReleaseNotes = "Fixed:\n  - the crash\n";
             p.ProjectUrl = "https://acme.example/tool";
             p.LicenseUrl = "HTTPS://acme.example/licence?v=2#text";
             p.RequireLicenseAcceptance = true;
             p.IconUrl = "http://acme.example/icon.png";
             p.PackageSourceUrl = "https://git.acme.example/packages/tool";
             p.DocsUrl = "https://acme.example/docs";
             p.BugTrackerUrl = "https://acme.example/issues";
             p.Copyright = "(c) 2024 Acme";
             p.Dependencies = {{"vcredist140", "14.30.0"}, {"Acme.Runtime", "[1.0,2.0)"},
                               {"x-tool", ""}};
         })},
        {"tags as text, separated by any white space",
         "product:\n  tags: \" admin\ttools  acme.tools \"\n",
         withMetadata([](ProductInfo& p) { p.Tags = "admin tools acme.tools"; })},
        {"an empty list of tags is none given", "product:\n  tags: []\n", {}},
        {"the spellings of a flag",
         "product:\n  require_license_acceptance: TRUE\n  require_license_acceptance: False\n",
         {}},
        {"a null flag is false", "product:\n  require_license_acceptance: true\n"
                                 "  require_license_acceptance:\n",
         {}},
        {"an empty link is none given", "product:\n  project_url: ''\n  icon_url:\n", {}},
        {"a dependency given again takes the later versions; merges apply in place",
         "x-common: &c {vcredist140: '14.0', dotnet-runtime: 8.0}\n"
         "product:\n"
         "  dependencies:\n"
         "    <<: *c\n"
         "    vcredist140: 14.30\n"
         "  dependencies:\n"
         "    Acme.Runtime: '[2.0]'\n",
         withMetadata([](ProductInfo& p) {
             p.Dependencies = {
                 {"vcredist140", "14.30"}, {"dotnet-runtime", "8.0"}, {"Acme.Runtime", "[2.0]"}};
         })},
        {"null dependencies empty the list",
         "product:\n  dependencies: {a: 1}\n  dependencies: ~\n  dependencies: {b: 2}\n",
         withMetadata([](ProductInfo& p) { p.Dependencies = {{"b", "2"}}; })},
        // Where a device gets the package's dependencies and Chocolatey itself.
        {"an organisation's repository and installer",
         "chocolatey:\n  source: https://repo.acme.example/chocolatey/\n"
         "  install_script: \\\\fs01\\deploy$\\Chocolatey Install\\install.ps1\n",
         withChocolatey({"https://repo.acme.example/chocolatey/",
                         "\\\\fs01\\deploy$\\Chocolatey Install\\install.ps1"})},
        {"a share's closing backslashes are left out",
         "chocolatey:\n  source: '\\\\fs01\\choco\\\\'\n  install_script:\n",
         withChocolatey({"\\\\fs01\\choco", ""})},
        {"a null product empties its metadata too",
         "product:\n  title: T\n  tags: x\n  dependencies: {a: 1}\n"
         "  require_license_acceptance: true\nproduct:\n",
         {}},

    };
    return cases;
}

TEST(ParseBuildInfo, ReadsRecords) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        const auto got = parseBuildInfo(c.yaml);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_TRUE(sameRecord(*got, c.want))
            << ::testing::PrintToString(*got) << "\nwant " << ::testing::PrintToString(c.want);
    }
}

struct ErrorCase {
    const char* name;
    std::string yaml;
    std::string want;  // the whole message
};

std::string nestedMerges(int levels, const char* list) {
    std::string text = "m0: &m0 {name: x, version: y}\n";
    for (int i = 1; i <= levels; ++i) {
        std::string prev = "*m" + std::to_string(i - 1);
        std::string items = list;
        for (size_t at; (at = items.find('@')) != std::string::npos;) items.replace(at, 1, prev);
        text += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: " + items + "}\n";
    }
    return text + "product: *m" + std::to_string(levels) + "\n";
}

TEST(ParseBuildInfo, RejectsBadInput) {
    const std::vector<ErrorCase> cases = {
        // The mistakes people make most, each named with where and how to mend it.
        {"a misspelt key", "product:\n  name: Tool\ninstal_location: C:\\Apps\n",
         "unknown key \"instal_location\" (line 3, column 1): did you mean \"install_location\"?"},
        {"a key in the wrong letter case", "Install_Location: C:\\Apps\n",
         "unknown key \"Install_Location\" (line 1, column 1): keys are case-sensitive: did you "
         "mean \"install_location\"?"},
        {"a key of the top level under product", "product:\n  install_location: C:\\Apps\n",
         "\"install_location\" belongs at the top level, not under \"product\" (line 2, column 3)"},
        {"a product key at the top level", "name: Tool\n",
         "\"name\" belongs under \"product\", not at the top level (line 1, column 1)"},
        {"a key like none known", "product:\n  colour: blue\n",
         "unknown key \"colour\" (line 2, column 3): the keys under \"product\" are name, version, "
         "developer, identifier, description, title, summary, tags, release_notes, project_url, "
         "license_url, require_license_acceptance, icon_url, package_source_url, docs_url, "
         "bug_tracker_url, copyright, dependencies (a key beginning with \"x-\" is left for "
         "other tools)"},
        {"an architecture Graph v1.0 cannot express", "intune:\n  architectures: x64,arm64\n",
         "\"arm64\" cannot be set through Microsoft Graph v1.0, whose applicableArchitectures "
         "knows x86 and x64 only (line 2, column 18)"},
        {"no architecture", "intune:\n  architectures: amd64\n",
         "\"amd64\" is no architecture: use x64, x86 or x86,x64 (line 2, column 18)"},
        {"a Windows release Intune does not take", "intune:\n  minimum_windows: v10_1903\n",
         "\"v10_1903\" is no Windows release Intune takes as a minimum: use one of 1607, 1703, "
         "1709, 1803, 1809, 1903, 1909, 2004, 2H20, 21H1, Windows10_21H2, Windows10_22H2, "
         "Windows11_21H2, Windows11_22H2, Windows11_23H2 (line 2, column 20)"},
        {"a misspelt time-stamp server", "timestamp_ur: http://ts.example\n",
         "unknown key \"timestamp_ur\" (line 1, column 1): did you mean \"timestamp_url\"?"},
        {"a key misspelt under intune", "intune:\n  architecture: x64\n",
         "unknown key \"architecture\" (line 2, column 3): did you mean \"architectures\"?"},
        {"an intune key at the top level", "minimum_windows: 1607\n",
         "\"minimum_windows\" belongs under \"intune\", not at the top level (line 1, column 1)"},
        {"a key that is no text", "? [a, b]\n: x\n", "a key must be a text (line 1, column 3)"},
        {"dependencies at the top level", "dependencies:\n  vcredist140: 14.30\n",
         "\"dependencies\" belongs under \"product\", not at the top level (line 1, column 1)"},
        {"an action that is none of the four", "postinstall_action: reboot\n",
         "\"reboot\" is no postinstall_action: use none, logout or restart, or leave it empty "
         "(line 1, column 21)"},
        {"a double-quoted Windows path", "install_location: \"C:\\Program Files\\Tool\"\n",
         "error parsing YAML: line 1, column 36: found unknown escape character\n"
         "  install_location: \"C:\\Program Files\\Tool\"\n"
         "                                     ^\n"
         "in double quotes a backslash starts an escape: write a Windows path unquoted or in "
         "single quotes, such as install_location: 'C:\\Program Files\\Tool'"},
        {"a key without the space after its colon", "product:\n  name:Tool\n  version: 1.0\n",
         "error parsing YAML: line 3, column 10: mapping values are not allowed in this context\n"
         "    version: 1.0\n"
         "           ^\n"
         "put a space after the colon on line 2: name: Tool"},
        {"undefined escape in double quotes", "install_location: \"C:\\Windows\\Temp\"\n",
         "error parsing YAML: line 1, column 22: found unknown escape character\n"
         "  install_location: \"C:\\Windows\\Temp\"\n"
         "                       ^\n"
         "in double quotes a backslash starts an escape: write a Windows path unquoted or in "
         "single quotes, such as install_location: 'C:\\Program Files\\Tool'"},
        {"every type mismatch, one per line",
         "install_location: [a]\n"
         "product:\n"
         "  name: {x: y}\n"
         "  version: 1\n"
         "signing_thumbprint:\n"
         "  - t\n",
         "3 problems:\n"
         "  \"install_location\" takes a text, not a list (line 1, column 19)\n"
         "  \"name\" takes a text, not a mapping (line 3, column 9)\n"
         "  \"signing_thumbprint\" takes a text, not a list (line 6, column 3)"},
        {"product as a sequence", "product:\n  - name: x\n",
         "\"product\" must be a mapping of keys, not a list (line 2, column 3)"},
        {"product as a scalar", "product: App\n",
         "\"product\" must be a mapping of keys, not a text (line 1, column 10)"},
        {"product as a quoted null form", "product: '~'\n",
         "\"product\" must be a mapping of keys, not a text (line 1, column 10)"},
        {"top level a sequence", "# list\n- a\n- b\n",
         "the file must be a mapping of keys, not a list (line 2, column 1)"},
        {"top level a scalar", "hello\n",
         "the file must be a mapping of keys, not a text (line 1, column 1)"},
        {"bad indentation", "product:\n  name: a\n version: b\n",
         "error parsing YAML: line 3, column 2: did not find expected key\n"
         "   version: b\n"
         "   ^\n"
         "check the indentation: the keys of one mapping stand in one column, those under a key "
         "further right than it"},
        {"tab indentation", "product:\n\tname: a\n",
         "error parsing YAML: line 2, column 1: found character that cannot start any token\n"
         "  \tname: a\n"
         "  ^\n"
         "YAML indents with spaces only: replace the tab at the start of line 2 with spaces"},
        // The reader takes no tab where indentation could be, even on a blank line.
        {"tab on a blank line", "# settings\n\t\n",
         "error parsing YAML: line 2, column 1: found character that cannot start any token\n"
         "  \t\n"
         "  ^\n"
         "YAML indents with spaces only: replace the tab at the start of line 2 with spaces"},
        {"unclosed flow sequence", "install_location: [a\nproduct: x\n",
         "error parsing YAML: line 2, column 8: did not find expected ',' or ']'\n"
         "  product: x\n"
         "         ^"},
        {"missing colon", "product:\n  name: a\n  version\n  developer: b\n",
         "error parsing YAML: line 3, column 3: could not find expected ':'\n"
         "    version\n"
         "    ^"},
        {"invalid utf-8", "product:\n  name: \xC3(\n",
         "error parsing YAML: line 2: invalid trailing UTF-8 octet"},
        {"binary noise", std::string("a: b\n\x00\x01\x02", 8),
         "error parsing YAML: line 2: control characters are not allowed"},
        {"utf-16 with an odd byte count", std::string("\xFF\xFEx\x00\n\x00y", 7),
         "error parsing YAML: line 2: incomplete UTF-16 character"},
        {"utf-16 lone low surrogate", std::string("\xFE\xFF\x00x\xDC\x00", 6),
         "error parsing YAML: line 1: unexpected low surrogate area"},
        {"utf-16 high surrogate without a low one", std::string("\xFE\xFF\xD8\x00\x00x", 6),
         "error parsing YAML: line 1: expected low surrogate area"},
        {"huge file", std::string(yaml::kMaxInputBytes + 1, '#'),
         "error parsing YAML: input is larger than 1048576 bytes"},
        {"deep nesting", "x: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         "error parsing YAML: line 1: exceeded max depth of 100"},
        {"too many nodes",
         [] {
             std::string s = "x: [";
             for (size_t i = 0; i < yaml::kMaxNodes; ++i) s += "a,";
             return s + "]\n";
         }(),
         "error parsing YAML: document has more than 50000 nodes"},
        {"unknown anchor", "install_location: *nowhere\n",
         "error parsing YAML: line 1: unknown anchor 'nowhere' referenced"},
        {"anchor containing itself", "x: &a [1, *a]\n",
         "error parsing YAML: line 1: anchor 'a' value contains itself"},
        {"alias to a sequence in a text field", "x-list: &l [a]\n\ninstall_location: *l\n",
         "\"install_location\" takes a text, not a list (line 3, column 19)"},
        {"merge bomb", nestedMerges(20, "[@, @]"),
         "error parsing YAML: document contains excessive aliasing"},
        {"merges nested too deep", nestedMerges(40, "@"),
         "error parsing YAML: line 9: merges nested deeper than 32 levels"},
        {"merge of a scalar", "product:\n  <<: x\n  <<: [{name: a}, b]\n",
         "2 problems:\n"
         "  map merge requires a mapping or a sequence of mappings (line 2, column 7)\n"
         "  map merge requires a mapping or a sequence of mappings (line 3, column 19)"},
        {"tagged values that do not read as their kind",
         "product:\n  version: !!int 1.10\n  name: !!bool yes\n  developer: !!float 1.2.3\n"
         "  description: !!null \"\"\n  identifier: !!null x\n",
         "4 problems:\n"
         "  value \"1.10\" is not a valid !!int (line 2, column 12)\n"
         "  value \"yes\" is not a valid !!bool (line 3, column 9)\n"
         "  value \"1.2.3\" is not a valid !!float (line 4, column 14)\n"
         "  value \"x\" is not a valid !!null (line 6, column 15)"},
        {"tags of the wrong kind or unknown",
         "install_location: !!map x\nproduct: !!str {name: a}\nname: !custom x\n"
         "product:\n  name: !!timestamp 2001-12-14\n",
         "4 problems:\n"
         "  a scalar cannot be tagged !!map (line 1, column 19)\n"
         "  a mapping cannot be tagged !!str (line 2, column 10)\n"
         "  \"name\" belongs under \"product\", not at the top level (line 3, column 1)\n"
         "  unsupported tag !!timestamp (line 5, column 9)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parseBuildInfo(c.yaml);
        ASSERT_FALSE(got.ok()) << ::testing::PrintToString(*got);
        EXPECT_EQ(got.error().message(), c.want);
    }
}

// The package's metadata as Chocolatey's pack would refuse it, or as no reader
// could take it: each value named with its place and the rule it breaks.
TEST(ParseBuildInfo, RefusesMetadataAPackageCannotState) {
    const std::string link =
        ": a link of the package is an absolute http:// or https:// URL, such as "
        "https://example.com/tool";
    const std::string characters =
        ": a URL holds no spaces, quotes, backslashes, control or non-ASCII characters: write "
        "them %-encoded";
    const std::string chocolateyRefuses = "Chocolatey refuses a package whose manifest states ";
    const std::vector<ErrorCase> cases = {
        {"a link without its scheme", "product:\n  project_url: acme.example/tool\n",
         "invalid project_url \"acme.example/tool\"" + link + " (line 2, column 16)"},
        {"a link of another scheme", "product:\n  license_url: ftp://acme.example/licence\n",
         "invalid license_url \"ftp://acme.example/licence\"" + link + " (line 2, column 16)"},
        {"a link that is a path", "product:\n  icon_url: 'C:\\icons\\tool.png'\n",
         "invalid icon_url \"C:\\\\icons\\\\tool.png\"" + link + " (line 2, column 13)"},
        {"a blank link", "product:\n  docs_url: ' '\n",
         "invalid docs_url \" \"" + link + " (line 2, column 13)"},
        {"a link with a space", "product:\n  bug_tracker_url: https://acme.example/my issues\n",
         "invalid bug_tracker_url \"https://acme.example/my issues\"" + characters +
             " (line 2, column 20)"},
        {"a link without a host", "product:\n  package_source_url: https:///tool\n",
         "invalid package_source_url \"https:///tool\": it names no host (line 2, column 23)"},
        {"a link with a password",
         "product:\n  package_source_url: https://ci:s3cret@git.acme.example/tool\n",
         "invalid package_source_url \"https://ci:s3cret@git.acme.example/tool\": everyone who "
         "sees the package or the script that installs it can read a user name and password in "
         "it: leave them out (line 2, column 23)"},
        {"tags separated by commas", "product:\n  tags: admin, tools\n",
         "tag \"admin,\" holds a comma: tags are separated by spaces, as in tags: admin tools "
         "(line 2, column 9)"},
        {"a listed tag holding a space", "product:\n  tags:\n    - admin\n    - my tool\n",
         "tag \"my tool\" holds a space: tags are separated by spaces, so it would be several; "
         "join its words with \"-\" (line 4, column 7)"},
        {"an empty listed tag", "product:\n  tags: [admin, '', ~]\n",
         "2 problems:\n"
         "  a tag cannot be empty (line 2, column 17)\n"
         "  a tag cannot be empty (line 2, column 21)"},
        {"a listed tag that is no text", "product:\n  tags: [admin, {a: b}, [c]]\n",
         "2 problems:\n"
         "  a tag is a text, not a mapping (line 2, column 17)\n"
         "  a tag is a text, not a list (line 2, column 25)"},
        {"tags as a mapping", "product:\n  tags: {admin: yes}\n",
         "\"tags\" takes a text or a list of texts, not a mapping (line 2, column 9)"},
        {"a flag that is no boolean", "product:\n  require_license_acceptance: yes\n",
         "\"yes\" is no value of require_license_acceptance: use true or false (line 2, column 31)"},
        {"a dependency whose id no package has", "product:\n  dependencies:\n    vc redist: 14\n",
         "under \"dependencies\": invalid package id \"vc redist\": NuGet takes letters, digits "
         "and \"_\", with single \".\" or \"-\" between them, at most 100 characters (line 3, "
         "column 5)"},
        {"a dependency whose versions are no range",
         "product:\n  dependencies:\n    vcredist140: '>= 14.30'\n",
         "dependency \"vcredist140\": \">= 14.30\" is not a NuGet version range: invalid version "
         "part: \">= 14\" is not a number (line 3, column 18)"},
        {"a dependency on a floating version", "product:\n  dependencies:\n    a: 1.*\n",
         "dependency \"a\": \"1.*\" is not a NuGet version range: invalid version part: \"*\" is "
         "not a number (line 3, column 8)"},
        {"a dependency range that takes no version",
         "product:\n  dependencies:\n    a: '[2.0,1.0]'\n",
         "dependency \"a\": \"[2.0,1.0]\" is not a NuGet version range: it takes no version at "
         "all: its minimum is above its maximum (line 3, column 8)"},
        {"a dependency given twice in other letter case",
         "product:\n  dependencies:\n    VCRedist140: 14.0\n    vcredist140: 14.30\n",
         "dependency \"vcredist140\" is given twice, also as \"VCRedist140\": package ids are the "
         "same in any letter case (line 4, column 5)"},
        {"dependencies as a list", "product:\n  dependencies:\n    - vcredist140\n",
         "\"dependencies\" must be a mapping of keys, not a list (line 3, column 5)"},
        {"a dependency's versions as a list", "product:\n  dependencies:\n    a: [1.0, 2.0]\n",
         "\"a\" takes a text, not a list (line 3, column 8)"},
        // A place a device fetches from, which no user of the device can fill.
        {"a source on the device", "chocolatey:\n  source: C:\\ProgramData\\repo\n",
         "invalid source \"C:\\\\ProgramData\\\\repo\": it must be an http:// or https:// URL "
         "or a UNC path (\\\\server\\share\\folder) that every device reaches, since any "
         "user of a device could fill a folder on it (line 2, column 11)"},
        {"a source of another scheme", "chocolatey:\n  source: ftp://repo.acme.example/\n",
         "invalid source \"ftp://repo.acme.example/\": it must be an http:// or https:// URL "
         "or a UNC path (\\\\server\\share\\folder) that every device reaches, since any "
         "user of a device could fill a folder on it (line 2, column 11)"},
        {"a repository over plain http", "chocolatey:\n  source: HTTP://repo.acme.example/\n",
         "invalid source \"HTTP://repo.acme.example/\": a device runs the packages it gets from "
         "there as SYSTEM, and Chocolatey checks no signature of theirs, so anyone on the way "
         "could change them over plain http://: use https:// (line 2, column 11)"},
        {"two sources in one", "chocolatey:\n  source: https://a.example/;https://b.example/\n",
         "invalid source \"https://a.example/;https://b.example/\": it holds \";\", which "
         "separates Chocolatey's sources: name one place (line 2, column 11)"},
        {"an installer URL with a quote",
         "chocolatey:\n  install_script: https://a.example/x'y.ps1\n",
         "invalid install_script \"https://a.example/x'y.ps1\"" + characters +
             " (line 2, column 19)"},
        {"a share without a share name", "chocolatey:\n  source: \\\\fs01\n",
         "invalid source \"\\\\\\\\fs01\": a UNC path is \\\\server\\share followed by "
         "folder names, none of them empty, \".\" or \"..\" (line 2, column 11)"},
        {"a share's path that climbs", "chocolatey:\n  install_script: \\\\fs01\\d\\..\\i.ps1\n",
         "invalid install_script \"\\\\\\\\fs01\\\\d\\\\..\\\\i.ps1\": a UNC path is "
         "\\\\server\\share followed by folder names, none of them empty, \".\" or "
         "\"..\" (line 2, column 19)"},
        {"a share's path with a double quote",
         "chocolatey:\n  install_script: '\\\\fs01\\d\\i\".ps1'\n",
         "invalid install_script \"\\\\\\\\fs01\\\\d\\\\i\\\".ps1\": a UNC path here holds "
         "only printable ASCII characters, and none of \" * ? < > | / : ; (line 2, column 19)"},
        {"a device path", "chocolatey:\n  source: \\\\?\\C:\\repo\n",
         "invalid source \"\\\\\\\\?\\\\C:\\\\repo\": a UNC path here holds only printable "
         "ASCII characters, and none of \" * ? < > | / : ; (line 2, column 11)"},
        {"a key of chocolatey in the wrong place", "source: https://a.example/\n",
         "\"source\" belongs under \"chocolatey\", not at the top level (line 1, column 1)"},
        // NuGet's elements that Chocolatey's pack refuses, by the keys one would try.
        {"a licence element", "product:\n  license: MIT\n",
         "unknown key \"license\" (line 2, column 3): " + chocolateyRefuses +
             "<license>: give the licence's address in license_url"},
        {"an icon element", "product:\n  icon: icon.png\n",
         "unknown key \"icon\" (line 2, column 3): " + chocolateyRefuses +
             "<icon>: give the icon's address in icon_url"},
        {"a readme element", "product:\n  readme: README.md\n",
         "unknown key \"readme\" (line 2, column 3): " + chocolateyRefuses +
             "<readme>: put what it would say into description or release_notes"},
        {"a repository element", "product:\n  Repository: https://git.example/x\n",
         "unknown key \"Repository\" (line 2, column 3): " + chocolateyRefuses +
             "<repository>: give the address of the package's sources in package_source_url"},
        {"package types", "product:\n  package_types: [Dependency]\n",
         "unknown key \"package_types\" (line 2, column 3): " + chocolateyRefuses +
             "<packageTypes>: leave it out: a Chocolatey package has one type"},
        {"package types as NuGet writes them", "product:\n  packageTypes: x\n",
         "unknown key \"packageTypes\" (line 2, column 3): " + chocolateyRefuses +
             "<packageTypes>: leave it out: a Chocolatey package has one type"},
        {"serviceable", "product:\n  serviceable: true\n",
         "unknown key \"serviceable\" (line 2, column 3): " + chocolateyRefuses +
             "<serviceable>: leave it out"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parseBuildInfo(c.yaml);
        ASSERT_FALSE(got.ok()) << ::testing::PrintToString(*got);
        EXPECT_EQ(got.error().message(), c.want);
    }
}

// A tagged scalar must read as its kind by the core schema's spellings, and no
// others; the field keeps the text either way.
TEST(ParseBuildInfo, CoreSchemaSpellingsOfTaggedScalars) {
    const struct {
        std::string tag;
        std::vector<std::string> valid;
        std::vector<std::string> invalid;
    } cases[] = {
        {"!!bool", {"true", "True", "TRUE", "false", "False", "FALSE"}, {"tRUE", "yes", "1"}},
        {"!!int",
         {"0", "-7", "+42", "0o17", "0x1fA"},
         {"0o8", "0o", "0O7", "0x1g", "1_000", "1.0"}},
        {"!!float",
         {"1.", ".5", "10", "1e3", "-1.5E-3", "+.inf", "-.Inf", ".NaN"},
         {".", "1.2.3", "e3", "1e", "-.nan", ".Nan"}},
    };
    for (const auto& c : cases) {
        for (const std::string& value : c.valid) {
            const std::string yaml = "install_location: " + c.tag + " " + value + "\n";
            SCOPED_TRACE(yaml);
            const auto got = parseBuildInfo(yaml);
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got->InstallLocation, value);
        }
        for (const std::string& value : c.invalid) {
            const std::string yaml = "install_location: " + c.tag + " " + value + "\n";
            SCOPED_TRACE(yaml);
            const auto got = parseBuildInfo(yaml);
            ASSERT_FALSE(got.ok()) << ::testing::PrintToString(*got);
            EXPECT_EQ(got.error().message(),
                      "value \"" + value + "\" is not a valid " + c.tag + " (line 1, column 19)");
        }
    }
}

TEST(ReadBuildInfo, ReadsTheProjectFile) {
    testing::TempDir dir;
    testing::writeFile(dir / "build-info.yaml",
                       "product:\n  name: App\n  version: 1.0\n  developer: D\n  identifier: I\n");
    const auto got = readBuildInfo(dir.path());
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Product.Name, "App");
    EXPECT_EQ(got->Product.Version, "1.0");
}

TEST(ReadBuildInfo, ReportsReadAndParseErrors) {
    testing::TempDir dir;
    const auto missing = readBuildInfo(dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(startsWith(missing.error().message(), "error reading build-info.yaml: "))
        << missing.error().message();

    testing::writeFile(dir / "build-info.yaml", "product: [\n");
    const auto bad = readBuildInfo(dir.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(),
              "error parsing YAML: line 2, column 1: did not find expected node content\n  \n  ^");
}

TEST(ReadBuildInfo, RejectsAHugeFileWithoutReadingItWhole) {
    testing::TempDir dir;
    testing::writeFile(dir / "build-info.yaml", std::string(3 * yaml::kMaxInputBytes, '#'));
    const auto got = readBuildInfo(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error parsing YAML: input is larger than 1048576 bytes");
}

// An endless device is never read at all: a device (or a FIFO, whose opening
// would wait for a writer) is refused before it is opened.
TEST(ReadBuildInfo, RefusesAnEndlessDeviceWithoutReadingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no endless device file to link to";
#else
    testing::TempDir dir;
    ASSERT_EQ(::symlink("/dev/zero", (dir / "build-info.yaml").c_str()), 0);
    auto got = readBuildInfo(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error reading build-info.yaml: open " +
                                         (dir / "build-info.yaml") +
                                         ": a character device, not a regular file");
    ASSERT_EQ(::unlink((dir / "build-info.yaml").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "build-info.yaml").c_str(), 0644), 0);
    got = readBuildInfo(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "error reading build-info.yaml: open " +
                                         (dir / "build-info.yaml") +
                                         ": a FIFO, not a regular file");
#endif
}

// Values that become file names or command-line arguments; a NUL would cut
// either short where it meets the system, and other control characters make
// file names no one can tell apart.
TEST(CheckBuildInfo, RefusesValuesThatWouldReachAFileNameOrCommandLineChanged) {
    const std::string nameText = ": it names the package and manifest files, so it must not hold ";
    const std::string nul("\0", 1);
    const struct {
        const char* field;
        std::string value;
        std::string want;  // empty: accepted
    } cases[] = {
        {"name", "Tool", ""},
        {"name", "T\xc3\xb6\xc3\xb6l \xe2\x80\x93 Setup", ""},  // non-ASCII and spaces are fine
        {"name", "build-info.yaml" + nul,
         "invalid product name \"build-info.yaml\\x00\"" + nameText + "a control character"},
        {"name", "a\tb", "invalid product name \"a\\tb\"" + nameText + "a control character"},
        {"name", "a\nb", "invalid product name \"a\\nb\"" + nameText + "a control character"},
        {"name", "a\x7f", "invalid product name \"a\\x7f\"" + nameText + "a control character"},
        {"name", "payload/setup", "invalid product name \"payload/setup\"" + nameText + "a path"},
#ifdef _WIN32
        {"name", "C:setup", "invalid product name \"C:setup\"" + nameText + "a path"},
#endif
        {"identifier", "Acme.Tool", ""},
        {"identifier", "Acme" + nul + ".Tool",
         "invalid package id \"Acme\\x00.Tool\": NuGet takes letters, digits and \"_\", with "
         "single \".\" or \"-\" between them, at most 100 characters"},
        {"identifier", "Acme\x1b[31m",
         "invalid package id \"Acme\\x1b[31m\": NuGet takes letters, digits and \"_\", with "
         "single \".\" or \"-\" between them, at most 100 characters"},
        {"certificate", "CN=Acme\nCo", ""},  // only a NUL cuts a command line short
        {"certificate", "CN=Acme" + nul + "Evil",
         "invalid signing certificate \"CN=Acme\\x00Evil\": it goes on the signing command "
         "lines, so it must not hold a NUL character"},
        {"thumbprint", "AB12", ""},
        {"thumbprint", "AB" + nul,
         "invalid signing thumbprint \"AB\\x00\": it goes on the signing command line, so it "
         "must not hold a NUL character"},
        {"location", "C:\\Program Files\\Acme", ""},
        {"location", " \t", ""},  // blank: installer mode
        {"location", "C:\\Apps\nStart-Process calc",
         "invalid install location \"C:\\\\Apps\\nStart-Process calc\": a Windows path cannot hold "
         "a "
         "control character"},
        {"location", "C:\\Apps\t",
         "invalid install location \"C:\\\\Apps\\t\": a Windows path cannot "
         "hold a control character"},
        {"silent", "/S /D=C:\\x", ""},
        {"silent", "/S\r\n/D=x",
         "invalid silent_args \"/S\\r\\n/D=x\": they go on the installer's command line, so they "
         "must not hold a control character"},
        {"location", "Apps\\Tool",
         "invalid install location \"Apps\\\\Tool\": it must be an absolute Windows path "
         "(X:\\... or \\\\server\\share\\...), since anything else is taken relative to the "
         "folder Chocolatey runs in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + quote(c.value));
        BuildInfo bi;
        bi.Product = {"Acme.Tool", "1.0", "Tool", "Acme", ""};
        const std::string_view field = c.field;
        if (field == "name") bi.Product.Name = c.value;
        if (field == "identifier") bi.Product.Identifier = c.value;
        if (field == "certificate") bi.SigningCertificate = c.value;
        if (field == "thumbprint") bi.SigningThumbprint = c.value;
        if (field == "location") bi.InstallLocation = c.value;
        if (field == "silent") bi.SilentArgs = c.value;
        const Result<void> got = checkBuildInfo(bi);
        if (c.want.empty()) {
            EXPECT_TRUE(got.ok()) << got.error().message();
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), c.want);
        }
    }
}

// What Chocolatey's pack refuses across keys: a licence to accept that the
// package does not link to, and a package among its own dependencies.
TEST(CheckBuildInfo, RefusesWhatChocolateysPackRefuses) {
    BuildInfo bi;
    bi.Product = {"Acme.Tool", "1.0", "Tool", "Acme", ""};
    bi.Product.RequireLicenseAcceptance = true;
    Result<void> got = checkBuildInfo(bi);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "require_license_acceptance is true, but license_url is not given: Chocolatey "
              "refuses a package that asks for its licence to be accepted without saying where "
              "to read it; add license_url under \"product\"");
    bi.Product.LicenseUrl = "https://acme.example/licence";
    EXPECT_TRUE(checkBuildInfo(bi).ok());

    bi.Product.Dependencies = {{"vcredist140", "14.30"}, {"acme.tool", "1.0"}};
    got = checkBuildInfo(bi);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "the package \"Acme.Tool\" cannot depend on itself: remove \"acme.tool\" from its "
              "dependencies");
}

// What names the package must be there: each one missing is named.
TEST(CheckBuildInfo, NeedsTheNameVersionIdentifierAndDeveloper) {
    BuildInfo bi;
    bi.Product = {"", "1.0", " ", "Acme", ""};
    const Result<void> got = checkBuildInfo(bi);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "missing under \"product\": \"name\", \"identifier\" (each "
              "must be given, and not empty)");
}

// The reader's escapes are how such values get in: "\0", "\x00" and "\u0000"
// all give a NUL, and the refusal comes as the file is read.
TEST(ReadBuildInfo, RefusesAValueTheCheckRefuses) {
    testing::TempDir dir;
    for (const char* escape : {"\\0", "\\x00", "\\u0000"}) {
        testing::writeFile(dir / "build-info.yaml",
                           std::string("product:\n  name: \"a") + escape +
                               "\"\n  version: '1'\n  developer: D\n  identifier: I\n");
        const auto got = readBuildInfo(dir.path());
        ASSERT_FALSE(got.ok()) << escape;
        EXPECT_TRUE(startsWith(got.error().message(), "invalid product name \"a\\x00\": "))
            << got.error().message();
    }
}

}  // namespace
}  // namespace veskalpkg::project
