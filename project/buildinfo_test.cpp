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

namespace veskalpkg::project {

// Readable failure output for records.
void PrintTo(const BuildInfo& b, std::ostream* os) {
    *os << "{InstallLocation=" << b.InstallLocation << "|PostInstallAction=" << b.PostInstallAction
        << "|SigningCertificate=" << b.SigningCertificate
        << "|SigningThumbprint=" << b.SigningThumbprint << "|Identifier=" << b.Product.Identifier
        << "|Version=" << b.Product.Version << "|Name=" << b.Product.Name
        << "|Developer=" << b.Product.Developer << "|Description=" << b.Product.Description
        << "|SilentArgs=" << b.SilentArgs << "}";
}

namespace {

bool sameRecord(const BuildInfo& a, const BuildInfo& b) {
    return a.InstallLocation == b.InstallLocation && a.PostInstallAction == b.PostInstallAction &&
           a.SigningCertificate == b.SigningCertificate &&
           a.SigningThumbprint == b.SigningThumbprint &&
           a.Product.Identifier == b.Product.Identifier && a.Product.Version == b.Product.Version &&
           a.Product.Name == b.Product.Name && a.Product.Developer == b.Product.Developer &&
           a.Product.Description == b.Product.Description && a.SilentArgs == b.SilentArgs &&
           a.Installer == b.Installer;
}

BuildInfo record(std::string location, std::string action, std::string certificate,
                 std::string thumbprint, ProductInfo product) {
    return BuildInfo{std::move(location),
                     std::move(action),
                     std::move(certificate),
                     std::move(thumbprint),
                     std::move(product),
                     "",
                     "",
                     ""};
}

BuildInfo withProduct(ProductInfo p) { return record("", "", "", "", std::move(p)); }

BuildInfo withLocation(std::string location) { return record(std::move(location), "", "", "", {}); }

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
        {"keys are case-sensitive",
         "Install_Location: x\nPRODUCT:\n  name: y\nproduct:\n  Name: z\n",
         {}},
        {"unknown keys ignored at every level whatever their value",
         "instal_location: C:\\x\n"
         "extra: [1, {a: b}, [c]]\n"
         "more:\n  deep:\n    - x\n"
         "product:\n"
         "  nested: {x: [y, {z: 1}]}\n"
         "  list:\n    - a\n"
         "  name: N\n"
         "  unknown: scalar\n",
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
         "install_location: \"~\"\npostinstall_action: 'null'\nsigning_certificate: \"NULL\"\n"
         "signing_thumbprint: ''\n",
         record("~", "null", "NULL", "", {})},
        {"single quotes: doubled quote, backslash as written",
         "install_location: 'C:\\Program Files\\It''s'\n", withLocation("C:\\Program Files\\It's")},
        {"unquoted backslashes as written", "install_location: C:\\Program Files\\n\\t\\\n",
         withLocation("C:\\Program Files\\n\\t\\")},
        {"double-quoted escapes", "install_location: \"C:\\\\Apps\\tx\\u00e9\\x41\\\"\"\n",
         withLocation("C:\\Apps\tx\xC3\xA9"
                      "A\"")},
        // \P is YAML's paragraph separator, so this path does not survive double quotes.
        {"defined escape in a double-quoted path", "install_location: \"C:\\Program Files\"\n",
         withLocation("C:\xE2\x80\xA9rogram Files")},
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
        {"nesting up to the limit in an unknown key",
         "x: " + std::string(yaml::kMaxDepth - 1, '[') + std::string(yaml::kMaxDepth - 1, ']') +
             "\nname: n\n",
         {}},

        // Anchors and aliases: an alias stands for the anchored node.
        {"alias to a scalar", "paths:\n  - &loc C:\\Apps\ninstall_location: *loc\n",
         withLocation("C:\\Apps")},
        {"alias to a product mapping", "base: &p {name: A, version: 1}\nproduct: *p\n",
         withProduct({"", "1", "A", "", ""})},
        {"alias to a null", "nothing: &n\ninstall_location: a\ninstall_location: *n\n", {}},
        {"alias bomb under an unknown key costs nothing",
         "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
         "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
         "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
         "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
         "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
         "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
         "i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h, *h]\n"
         "install_location: ok\n",
         withLocation("ok")},

        // The merge key applies the named mapping's keys where it stands.
        {"merge overrides keys before it",
         "base: &b {name: A, version: 1}\nproduct:\n  name: Z\n  <<: *b\n  developer: D\n",
         withProduct({"", "1", "A", "D", ""})},
        {"keys after a merge override it",
         "base: &b {name: A, version: 1}\nproduct:\n  <<: *b\n  name: Z\n",
         withProduct({"", "1", "Z", "", ""})},
        {"merge of a list: earlier mappings take precedence",
         "a: &a {name: A}\nb: &b {name: B, version: 2}\nproduct:\n  <<: [*a, *b]\n",
         withProduct({"", "2", "A", "", ""})},
        {"top-level merge follows the product rule",
         "common: &c\n  product: {developer: D, name: X}\n  signing_thumbprint: T\n"
         "<<: *c\nproduct: {name: N}\n",
         record("", "", "", "T", {"", "", "N", "D", ""})},
        {"merged mapping with its own merge",
         "a: &a {name: A}\nb: &b {<<: *a, version: 2}\nproduct: {<<: *b}\n",
         withProduct({"", "2", "A", "", ""})},
        {"quoted merge key is an ordinary unknown key",
         "\"<<\": {install_location: x}\n'<<': {install_location: y}\n",
         {}},

        // Explicit tags: the value must read as the tagged kind; the field gets the text.
        {"core tags keep the text as written",
         "product:\n  version: !!int 010\n  name: !!str ~\n  identifier: !!float 1.5e3\n"
         "  developer: !!bool True\n  description: !!null ~\n"
         "install_location: !!int 0x1F\npostinstall_action: !!float .inf\n"
         "signing_thumbprint: !!int -7\n",
         record("0x1F", ".inf", "", "-7", {"1.5e3", "010", "~", "True", ""})},
        {"non-specific tag reads a string", "install_location: ! ~\n", withLocation("~")},
        {"tagged collections", "--- !!map\nproduct: !!map {name: A}\n",
         withProduct({"", "", "A", "", ""})},
        {"tags under unknown keys are not read", "other: !!int abc\nmore: !custom [x]\n", {}},
        {"verbatim core tag", "install_location: !<tag:yaml.org,2002:str> x\n", withLocation("x")},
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
        {"undefined escape in double quotes", "install_location: \"C:\\Windows\\Temp\"\n",
         "error parsing YAML: yaml: line 1: found unknown escape character"},
        {"every type mismatch, one per line",
         "install_location: [a]\n"
         "product:\n"
         "  name: {x: y}\n"
         "  version: 1\n"
         "signing_thumbprint:\n"
         "  - t\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!seq into string\n"
         "  line 3: cannot unmarshal !!map into string\n"
         "  line 6: cannot unmarshal !!seq into string"},
        {"product as a sequence", "product:\n  - name: x\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 2: cannot unmarshal !!seq into mapping"},
        {"product as a scalar", "product: App\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str into mapping"},
        {"product as a quoted null form", "product: '~'\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str into mapping"},
        {"top level a sequence", "# list\n- a\n- b\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 2: cannot unmarshal !!seq into mapping"},
        {"top level a scalar", "hello\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str into mapping"},
        {"bad indentation", "product:\n  name: a\n version: b\n",
         "error parsing YAML: yaml: line 3: did not find expected key"},
        {"tab indentation", "product:\n\tname: a\n",
         "error parsing YAML: yaml: line 2: found character that cannot start any token"},
        // The reader takes no tab where indentation could be, even on a blank line.
        {"tab on a blank line", "# settings\n\t\n",
         "error parsing YAML: yaml: line 2: found character that cannot start any token"},
        {"unclosed flow sequence", "install_location: [a\nproduct: x\n",
         "error parsing YAML: yaml: line 2: did not find expected ',' or ']'"},
        {"missing colon", "product:\n  name: a\n  version\n  developer: b\n",
         "error parsing YAML: yaml: line 3: could not find expected ':'"},
        {"invalid utf-8", "product:\n  name: \xC3(\n",
         "error parsing YAML: yaml: line 2: invalid trailing UTF-8 octet"},
        {"binary noise", std::string("a: b\n\x00\x01\x02", 8),
         "error parsing YAML: yaml: line 2: control characters are not allowed"},
        {"utf-16 with an odd byte count", std::string("\xFF\xFEx\x00\n\x00y", 7),
         "error parsing YAML: yaml: line 2: incomplete UTF-16 character"},
        {"utf-16 lone low surrogate", std::string("\xFE\xFF\x00x\xDC\x00", 6),
         "error parsing YAML: yaml: line 1: unexpected low surrogate area"},
        {"utf-16 high surrogate without a low one", std::string("\xFE\xFF\xD8\x00\x00x", 6),
         "error parsing YAML: yaml: line 1: expected low surrogate area"},
        {"huge file", std::string(yaml::kMaxInputBytes + 1, '#'),
         "error parsing YAML: yaml: input is larger than 1048576 bytes"},
        {"deep nesting", "x: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         "error parsing YAML: yaml: line 1: exceeded max depth of 100"},
        {"too many nodes",
         [] {
             std::string s = "x: [";
             for (size_t i = 0; i < yaml::kMaxNodes; ++i) s += "a,";
             return s + "]\n";
         }(),
         "error parsing YAML: yaml: document has more than 50000 nodes"},
        {"unknown anchor", "install_location: *nowhere\n",
         "error parsing YAML: yaml: line 1: unknown anchor 'nowhere' referenced"},
        {"anchor containing itself", "x: &a [1, *a]\n",
         "error parsing YAML: yaml: line 1: anchor 'a' value contains itself"},
        {"alias to a sequence in a text field", "list: &l [a]\n\nname: x\ninstall_location: *l\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 4: cannot unmarshal !!seq into string"},
        {"merge bomb", nestedMerges(20, "[@, @]"),
         "error parsing YAML: yaml: document contains excessive aliasing"},
        {"merges nested too deep", nestedMerges(40, "@"),
         "error parsing YAML: yaml: line 9: merges nested deeper than 32 levels"},
        {"merge of a scalar", "product:\n  <<: x\n  <<: [{name: a}, b]\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 2: map merge requires a mapping or a sequence of mappings\n"
         "  line 3: map merge requires a mapping or a sequence of mappings"},
        {"tagged values that do not read as their kind",
         "product:\n  version: !!int 1.10\n  name: !!bool yes\n  developer: !!float 1.2.3\n"
         "  description: !!null \"\"\n  identifier: !!null x\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 2: value \"1.10\" is not a valid !!int\n"
         "  line 3: value \"yes\" is not a valid !!bool\n"
         "  line 4: value \"1.2.3\" is not a valid !!float\n"
         "  line 6: value \"x\" is not a valid !!null"},
        {"tags of the wrong kind or unknown",
         "install_location: !!map x\nproduct: !!str {name: a}\nname: !custom x\n"
         "product:\n  name: !!timestamp 2001-12-14\n",
         "error parsing YAML: yaml: unmarshal errors:\n"
         "  line 1: a scalar cannot be tagged !!map\n"
         "  line 2: a mapping cannot be tagged !!str\n"
         "  line 5: unsupported tag !!timestamp"},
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
                      "error parsing YAML: yaml: unmarshal errors:\n  line 1: value \"" + value +
                          "\" is not a valid " + c.tag);
        }
    }
}

TEST(ReadBuildInfo, ReadsTheProjectFile) {
    testing::TempDir dir;
    testing::writeFile(dir / "build-info.yaml", "product:\n  name: App\n  version: 1.0\n");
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
              "error parsing YAML: yaml: line 2: did not find expected node content");
}

TEST(ReadBuildInfo, RejectsAHugeFileWithoutReadingItWhole) {
    testing::TempDir dir;
    testing::writeFile(dir / "build-info.yaml", std::string(3 * yaml::kMaxInputBytes, '#'));
    const auto got = readBuildInfo(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "error parsing YAML: yaml: input is larger than 1048576 bytes");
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
         "invalid product identifier \"Acme\\x00.Tool\": it is the package id and finds the "
         "packed file, so it must not hold a control character"},
        {"identifier", "Acme\x1b[31m",
         "invalid product identifier \"Acme\\x1b[31m\": it is the package id and finds the "
         "packed file, so it must not hold a control character"},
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

// The reader's escapes are how such values get in: "\0", "\x00" and "\u0000"
// all give a NUL, and the refusal comes as the file is read.
TEST(ReadBuildInfo, RefusesAValueTheCheckRefuses) {
    testing::TempDir dir;
    for (const char* escape : {"\\0", "\\x00", "\\u0000"}) {
        testing::writeFile(dir / "build-info.yaml",
                           std::string("product:\n  identifier: \"a") + escape + "\"\n");
        const auto got = readBuildInfo(dir.path());
        ASSERT_FALSE(got.ok()) << escape;
        EXPECT_TRUE(startsWith(got.error().message(), "invalid product identifier \"a\\x00\": "))
            << got.error().message();
    }
}

}  // namespace
}  // namespace veskalpkg::project
