#include "project/buildinfo.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "project/layout.h"
#include "project/yaml_reader.h"
#include "project/version.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"
#include "util/url.h"

namespace veskalpkg::project {

namespace {

using yaml::Document;
using yaml::kCoreTagPrefix;
using yaml::Node;
using yaml::NodeKind;

// Merges may name mappings that merge further mappings; these bound the nesting
// and the total work, which would otherwise grow exponentially with the nesting.
constexpr size_t kMaxMergeDepth = 32;
constexpr size_t kMaxAppliedEntries = 100000;

bool isNullForm(std::string_view v) {
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

bool isDigits(std::string_view s, std::string_view allowed) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

constexpr std::string_view kDecimal = "0123456789";

bool isBool(std::string_view v) {
    return v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" ||
           v == "FALSE";
}

bool isInt(std::string_view v) {
    if (startsWith(v, "0o")) return isDigits(v.substr(2), "01234567");
    if (startsWith(v, "0x")) return isDigits(v.substr(2), "0123456789abcdefABCDEF");
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
    return isDigits(v, kDecimal);
}

bool isFloat(std::string_view v) {
    if (v == ".nan" || v == ".NaN" || v == ".NAN") return true;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
    if (v == ".inf" || v == ".Inf" || v == ".INF") return true;
    // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
    const size_t exp = v.find_first_of("eE");
    std::string_view mantissa = v.substr(0, exp);
    if (exp != std::string_view::npos) {
        std::string_view e = v.substr(exp + 1);
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
        if (!isDigits(e, kDecimal)) return false;
    }
    const size_t dot = mantissa.find('.');
    if (dot == std::string_view::npos) return isDigits(mantissa, kDecimal);
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = mantissa.substr(dot + 1);
    if (whole.empty()) return isDigits(fraction, kDecimal);
    return isDigits(whole, kDecimal) && (fraction.empty() || isDigits(fraction, kDecimal));
}

// What a value node stands for once its tag has been checked.
enum class Shape { null, text, mapping, sequence, invalid };

std::string at(const Node& n) {
    return "(line " + std::to_string(n.line) + ", column " + std::to_string(n.column) + ")";
}

// Where a key may stand: at the top level of the file, under product, under
// intune or under chocolatey.
enum class Level { top, product, intune, chocolatey };

struct KeySpec {
    std::string_view name;
    Level level;
};

// Every key the build description knows, at its level. A key of this table in
// the other mapping, one that differs only in letter case and one close to a
// known key are each named as such; keys beginning with "x-" are left for
// other tools.
constexpr KeySpec kKeys[] = {
    {"product", Level::top},
    {"install_location", Level::top},
    {"installer", Level::top},
    {"timestamp_url", Level::top},
    {"silent_args", Level::top},
    {"postinstall_action", Level::top},
    {"signing_certificate", Level::top},
    {"signing_thumbprint", Level::top},
    {"name", Level::product},
    {"version", Level::product},
    {"developer", Level::product},
    {"identifier", Level::product},
    {"description", Level::product},
    {"title", Level::product},
    {"summary", Level::product},
    {"tags", Level::product},
    {"release_notes", Level::product},
    {"project_url", Level::product},
    {"license_url", Level::product},
    {"require_license_acceptance", Level::product},
    {"icon_url", Level::product},
    {"package_source_url", Level::product},
    {"docs_url", Level::product},
    {"bug_tracker_url", Level::product},
    {"copyright", Level::product},
    {"dependencies", Level::product},
    {"intune", Level::top},
    {"architectures", Level::intune},
    {"minimum_windows", Level::intune},
    {"chocolatey", Level::top},
    {"source", Level::chocolatey},
    {"install_script", Level::chocolatey},
};

// Manifest elements Chocolatey refuses to pack, by the key a person would try
// for them under product, with what to write instead.
struct RefusedKey {
    std::string_view key;      // lower case, without "_"
    std::string_view element;  // as the manifest would name it
    std::string_view instead;
};
constexpr RefusedKey kChocolateyRefuses[] = {
    {"license", "<license>", "give the licence's address in license_url"},
    {"icon", "<icon>", "give the icon's address in icon_url"},
    {"readme", "<readme>", "put what it would say into description or release_notes"},
    {"repository", "<repository>", "give the address of the package's sources in package_source_url"},
    {"packagetypes", "<packageTypes>", "leave it out: a Chocolatey package has one type"},
    {"serviceable", "<serviceable>", "leave it out"},
};

constexpr std::string_view kOtherToolsPrefix = "x-";

std::string_view levelName(Level level) {
    switch (level) {
        case Level::top: return "the top level";
        case Level::product: return "under \"product\"";
        case Level::intune: return "under \"intune\"";
        case Level::chocolatey: return "under \"chocolatey\"";
    }
    return "";
}

// The edit distance between two keys: insertions, deletions and replacements.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What to say of a key that is not one of `level`'s.
std::string unknownKeyProblem(const Node& key, Level level) {
    const std::string& name = key.value;
    for (const KeySpec& known : kKeys) {
        if (known.name == name) {
            return quote(name) + " belongs " + (known.level == Level::top ? "at " : "") +
                   std::string(levelName(known.level)) + ", not " +
                   (level == Level::top ? "at " : "") + std::string(levelName(level)) + " " +
                   at(key);
        }
    }
    const std::string start = "unknown key " + quote(name) + " " + at(key) + ": ";
    if (level == Level::product) {
        std::string folded = asciiLower(name);
        std::erase(folded, '_');
        for (const RefusedKey& refused : kChocolateyRefuses) {
            if (refused.key == folded) {
                return start + "Chocolatey refuses a package whose manifest states " +
                       std::string(refused.element) + ": " + std::string(refused.instead);
            }
        }
    }
    const KeySpec* nearest = nullptr;
    size_t distance = SIZE_MAX;
    for (const KeySpec& known : kKeys) {
        if (known.level != level) continue;
        if (asciiLower(known.name) == asciiLower(name)) {
            return start + "keys are case-sensitive: did you mean " + quote(known.name) + "?";
        }
        const size_t d = editDistance(name, known.name);
        if (d < distance) distance = d, nearest = &known;
    }
    if (nearest && distance <= std::max<size_t>(2, nearest->name.size() / 4)) {
        return start + "did you mean " + quote(nearest->name) + "?";
    }
    std::string keys;
    for (const KeySpec& known : kKeys) {
        if (known.level == level) keys += (keys.empty() ? "" : ", ") + std::string(known.name);
    }
    return start + "the keys " + (level == Level::top ? "at " : "") +
           std::string(levelName(level)) + " are " + keys +
           " (a key beginning with \"x-\" is left for other tools)";
}

// Whether double-quoted text holds one of YAML's one-letter escapes that a
// Windows path with its backslashes written plainly makes ("C:\Program Files"
// holds \P, a paragraph separator; "D:\new" a line feed); \\ and the long
// \uXXXX forms are written on purpose.
bool holdsPathEscape(std::string_view source) {
    constexpr std::string_view kShortEscapes = "0abtnvfreN_LPx";
    for (size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] != '\\') continue;
        if (kShortEscapes.find(source[i + 1]) != std::string_view::npos) return true;
        ++i;
    }
    return false;
}

// The architectures an Intune app applies to, as Microsoft Graph v1.0 writes
// them: x86, x64 or both ("x86,x64"), in any order and letter case in the file.
Result<std::string> normalizedArchitectures(std::string_view text) {
    if (isBlank(text)) return std::string();
    bool x86 = false;
    bool x64 = false;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string part = asciiLower(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (part == "x86") {
            x86 = true;
        } else if (part == "x64") {
            x64 = true;
        } else if (part == "arm64") {
            return Error(
                "\"arm64\" cannot be set through Microsoft Graph v1.0, whose "
                "applicableArchitectures knows x86 and x64 only");
        } else {
            return Error(quote(part) + " is no architecture: use x64, x86 or x86,x64");
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return std::string(x86 && x64 ? "x86,x64" : x86 ? "x86" : "x64");
}

// The ASCII control characters, NUL to US and DEL. (The C1 controls do no harm
// in a file name and reach the generated scripts safely quoted.)
bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Why a web address the description names is refused, after "invalid <key>
// \"<url>\": ".
std::string linkProblem(UrlProblem problem) {
    switch (problem) {
        case UrlProblem::scheme:
            return "a link of the package is an absolute http:// or https:// URL, such as "
                   "https://example.com/tool";
        case UrlProblem::character: return std::string(kUrlCharacterRule);
        case UrlProblem::noHost: return "it names no host";
        case UrlProblem::userInfo:
            return "everyone who sees the package or the script that installs it can read a "
                   "user name and password in it: leave them out";
    }
    return {};
}

// Why a tag is refused, or empty: Chocolatey separates tags by spaces, so a tag
// holding one would be two, and a comma is the mark of a list written the
// wrong way.
std::string tagProblem(std::string_view tag) {
    if (tag.empty()) return "a tag cannot be empty";
    if (tag.find_first_of(" \t\r\n") != std::string_view::npos) {
        return "tag " + quote(tag) +
               " holds a space: tags are separated by spaces, so it would be several; join its "
               "words with \"-\"";
    }
    if (tag.find(',') != std::string_view::npos) {
        return "tag " + quote(tag) +
               " holds a comma: tags are separated by spaces, as in tags: admin tools";
    }
    if (holdsControlCharacter(tag)) return "tag " + quote(tag) + " holds a control character";
    return {};
}

// Why a place a managed machine fetches from (chocolatey: source,
// install_script) is refused, or empty. It is an http(s) URL by the one URL
// rule, or a UNC path of plain elements: a folder on the device itself could
// be filled by any of its users, and what is fetched runs as SYSTEM. The text
// goes into Install.ps1 quoted, and on to Chocolatey's command line and to a
// powershell.exe command line, where a double quote is not passed on as
// written; ";" would make one source two.
std::string placeProblem(std::string_view place) {
    if (hasHttpScheme(place)) {
        const auto fault = httpUrlProblem(place);
        if (fault) return linkProblem(*fault);
        if (place.find(';') == std::string_view::npos) return {};
        return "it holds \";\", which separates Chocolatey's sources: name one place";
    }
    constexpr std::string_view kRule =
        "it must be an http:// or https:// URL or a UNC path (\\\\server\\share\\folder) "
        "that every device reaches, since any user of a device could fill a folder on it";
    constexpr std::string_view kUncRule =
        "a UNC path is \\\\server\\share followed by folder names, none of them empty, \".\" or "
        "\"..\"";
    if (!startsWith(place, "\\\\")) return std::string(kRule);
    std::string_view rest = place.substr(2);
    size_t elements = 0;
    for (;;) {
        const size_t end = rest.find('\\');
        const std::string_view element = rest.substr(0, end);
        if (element.empty() || element == "." || element == "..") {
            return std::string(kUncRule);
        }
        for (const char c : element) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || std::string_view("\"*?<>|/:;").find(c) !=
                                                      std::string_view::npos) {
                return "a UNC path here holds only printable ASCII characters, and none of "
                       "\" * ? < > | / : ;";
            }
        }
        ++elements;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (elements < 2) return std::string(kUncRule);
    return {};
}

class Reader {
  public:
    explicit Reader(const Document& doc) : doc_(doc) {}

    Result<BuildInfo> read() {
        if (doc_.hasRoot) {
            readMapping(
                doc_.root, "the file", 0, [] { /* a null file gives the empty record */ },
                [this](const Node& key, size_t value, size_t depth) {
                    topEntry(key, value, depth);
                });
        }
        if (fatal_) return Error::wrap("error parsing YAML", *fatal_);
        if (problems_.size() == 1) return Error(problems_.front());
        if (!problems_.empty()) {
            std::string text = std::to_string(problems_.size()) + " problems:";
            for (const std::string& p : problems_) text += "\n  " + p;
            return Error(text);
        }
        return info_;
    }

  private:
    using EntryFn = std::function<void(const Node& key, size_t value, size_t depth)>;

    void problem(const Node& n, const std::string& text) {
        problems_.push_back(text + " " + at(n));
    }

    Shape classify(const Node& n) {
        const std::string& tag = n.tag;
        const bool unTagged = tag.empty() || tag == "!";
        switch (n.kind) {
            case NodeKind::mapping:
            case NodeKind::sequence: {
                const bool mapping = n.kind == NodeKind::mapping;
                const std::string own = std::string(kCoreTagPrefix) + (mapping ? "map" : "seq");
                if (unTagged || tag == own) return mapping ? Shape::mapping : Shape::sequence;
                problem(n, std::string(mapping ? "a mapping" : "a sequence") +
                               " cannot be tagged " + yaml::shortTag(tag));
                return Shape::invalid;
            }
            case NodeKind::scalar:
            case NodeKind::alias: break;
        }
        if (tag.empty()) return n.plain && isNullForm(n.value) ? Shape::null : Shape::text;
        if (tag == "!") return Shape::text;  // the non-specific tag of a scalar means a string
        if (!startsWith(tag, kCoreTagPrefix)) {
            problem(n, "unsupported tag " + yaml::shortTag(tag));
            return Shape::invalid;
        }
        const std::string_view kind = std::string_view(tag).substr(kCoreTagPrefix.size());
        bool valid;
        if (kind == "str") {
            return Shape::text;
        } else if (kind == "null") {
            valid = isNullForm(n.value);
        } else if (kind == "bool") {
            valid = isBool(n.value);
        } else if (kind == "int") {
            valid = isInt(n.value);
        } else if (kind == "float") {
            valid = isFloat(n.value);
        } else if (kind == "map" || kind == "seq") {
            problem(n, "a scalar cannot be tagged " + yaml::shortTag(tag));
            return Shape::invalid;
        } else {
            problem(n, "unsupported tag " + yaml::shortTag(tag));
            return Shape::invalid;
        }
        if (!valid) {
            problem(n, "value " + quote(n.value) + " is not a valid " + yaml::shortTag(tag));
            return Shape::invalid;
        }
        return kind == "null" ? Shape::null : Shape::text;
    }

    // The node an alias stands for, shown where the alias stands.
    const Node& where(size_t index) const { return doc_.nodes[index]; }

    void readText(const Node& key, size_t index, std::string& field) {
        const Node& n = doc_.resolve(index);
        switch (classify(n)) {
            case Shape::null: field.clear(); break;
            case Shape::text: field = n.value; break;
            case Shape::mapping:
                problem(where(index), quote(key.value) + " takes a text, not a mapping");
                break;
            case Shape::sequence:
                problem(where(index), quote(key.value) + " takes a text, not a list");
                break;
            case Shape::invalid: break;
        }
    }

    // A Windows path in double quotes reads each backslash as the start of an
    // escape: "C:\Program Files" holds a paragraph separator, not "\P".
    // Whether the path is as written.
    bool readWindowsPath(const Node& key, size_t index, std::string& field) {
        readText(key, index, field);
        const Node& n = doc_.resolve(index);
        if (n.kind == NodeKind::scalar && n.doubleQuoted && holdsPathEscape(n.source)) {
            problem(where(index), "in double quotes a backslash starts an escape, so " +
                                      quote(key.value) +
                                      " does not hold the path as written: write it unquoted or "
                                      "in single quotes, such as " +
                                      key.value + ": 'C:\\Program Files\\Tool'");
            return false;
        }
        return true;
    }

    // A link the manifest states: an absolute http(s) URL, or nothing.
    void readUrl(const Node& key, size_t index, std::string& field) {
        readText(key, index, field);
        if (field.empty()) return;
        if (const auto fault = httpUrlProblem(field)) {
            problem(where(index),
                    "invalid " + key.value + " " + quote(field) + ": " + linkProblem(*fault));
        }
    }

    // true or false in YAML's spellings; null is false.
    void readFlag(const Node& key, size_t index, bool& field) {
        std::string text;
        readText(key, index, text);
        if (text.empty()) {
            field = false;
        } else if (isBool(text)) {
            field = text[0] == 't' || text[0] == 'T';
        } else {
            problem(where(index), quote(text) + " is no value of " + key.value +
                                      ": use true or false");
        }
    }

    // Tags as a list, or as one text of tags separated by white space; kept
    // separated by single spaces.
    void readTags(const Node& key, size_t index, std::string& field) {
        const Node& n = doc_.resolve(index);
        std::vector<std::string> tags;
        const auto add = [&](std::string tag, const Node& at) {
            if (const std::string why = tagProblem(tag); !why.empty()) {
                problem(at, why);
            } else {
                tags.push_back(std::move(tag));
            }
        };
        switch (classify(n)) {
            case Shape::null: field.clear(); return;
            case Shape::text: {
                const std::string_view text = n.value;
                size_t start = text.find_first_not_of(" \t\r\n");
                while (start != std::string_view::npos) {
                    const size_t end = text.find_first_of(" \t\r\n", start);
                    add(std::string(text.substr(start, end - start)), where(index));
                    start = end == std::string_view::npos ? end
                                                          : text.find_first_not_of(" \t\r\n", end);
                }
                break;
            }
            case Shape::sequence:
                for (const size_t child : n.children) {
                    const Node& item = doc_.resolve(child);
                    switch (classify(item)) {
                        case Shape::null: add("", where(child)); break;
                        case Shape::text: add(item.value, where(child)); break;
                        case Shape::mapping:
                        case Shape::sequence:
                            problem(where(child), "a tag is a text, not a " +
                                                      std::string(item.kind == NodeKind::mapping
                                                                      ? "mapping"
                                                                      : "list"));
                            break;
                        case Shape::invalid: break;
                    }
                }
                break;
            case Shape::mapping:
                problem(where(index),
                        quote(key.value) + " takes a text or a list of texts, not a mapping");
                return;
            case Shape::invalid: return;
        }
        field.clear();
        for (const std::string& tag : tags) field += (field.empty() ? "" : " ") + tag;
    }

    // A dependency: its package id and the versions it takes. An id given
    // again replaces the versions; one that differs only in letter case names
    // the same package, which a manifest states once.
    void dependencyEntry(const Node& key, size_t value) {
        const std::string& id = key.value;
        if (auto r = checkPackageId(id); !r) {
            problem(key, "under \"dependencies\": " + r.error().message());
            return;
        }
        std::string versions;
        readText(key, value, versions);
        if (auto range = parseVersionRange(versions); !range) {
            problem(where(value), "dependency " + quote(id) + ": " + range.error().message());
            return;
        }
        for (Dependency& known : info_.Product.Dependencies) {
            if (known.Id == id) {
                known.Versions = std::move(versions);
                return;
            }
            if (asciiLower(known.Id) == asciiLower(id)) {
                problem(key, "dependency " + quote(id) + " is given twice, also as " +
                                 quote(known.Id) + ": package ids are the same in any letter case");
                return;
            }
        }
        info_.Product.Dependencies.push_back({id, std::move(versions)});
    }

    // A mapping value read key by key; a null value calls `clear`. `what` names
    // the value for the message when it is something else.
    void readMapping(size_t index, std::string_view what, size_t depth,
                     const std::function<void()>& clear, const EntryFn& entry) {
        const Node& n = doc_.resolve(index);
        const auto notAMapping = [&](std::string_view got) {
            problem(where(index),
                    std::string(what) + " must be a mapping of keys, not " + std::string(got));
        };
        switch (classify(n)) {
            case Shape::null: clear(); break;
            case Shape::mapping: applyEntries(n, depth, entry); break;
            case Shape::text: notAMapping("a text"); break;
            case Shape::sequence: notAMapping("a list"); break;
            case Shape::invalid: break;
        }
    }

    static bool isMergeKey(const Node& key) {
        return key.kind == NodeKind::scalar && key.plain && key.value == "<<" &&
               (key.tag.empty() || key.tag == std::string(kCoreTagPrefix) + "merge");
    }

    // Applies a mapping's entries in file order; a merge key applies the named
    // mappings' entries where it stands.
    void applyEntries(const Node& mapping, size_t depth, const EntryFn& entry) {
        for (size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
            if (fatal_) return;
            if (++applied_ > kMaxAppliedEntries) {
                fatal_ = Error("document contains excessive aliasing");
                return;
            }
            const Node& key = doc_.resolve(mapping.children[i]);
            const size_t value = mapping.children[i + 1];
            if (isMergeKey(key)) {
                merge(value, depth, entry);
            } else if (key.kind == NodeKind::scalar) {
                entry(key, value, depth);
            } else {
                problem(where(mapping.children[i]), "a key must be a text");
            }
        }
    }

    void merge(size_t index, size_t depth, const EntryFn& entry) {
        const size_t line = doc_.nodes[index].line;
        if (depth >= kMaxMergeDepth) {
            fatal_ = Error("line " + std::to_string(line) + ": merges nested deeper than " +
                           std::to_string(kMaxMergeDepth) + " levels");
            return;
        }
        const Node& n = doc_.resolve(index);
        const char* wrongValue = "map merge requires a mapping or a sequence of mappings";
        switch (classify(n)) {
            case Shape::mapping: applyEntries(n, depth + 1, entry); return;
            case Shape::sequence: {
                // Earlier mappings of the list take precedence, so they are applied last.
                for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
                    const Node& item = doc_.resolve(*it);
                    const Shape shape = classify(item);
                    if (shape == Shape::mapping) {
                        applyEntries(item, depth + 1, entry);
                    } else if (shape != Shape::invalid) {
                        problem(where(*it), wrongValue);
                    }
                }
                return;
            }
            case Shape::null:
            case Shape::text: problem(where(index), wrongValue); return;
            case Shape::invalid: return;
        }
    }

    void unknown(const Node& key, Level level) {
        if (startsWith(key.value, kOtherToolsPrefix)) return;
        problems_.push_back(unknownKeyProblem(key, level));
    }

    void topEntry(const Node& key, size_t value, size_t depth) {
        const std::string& name = key.value;
        if (name == "install_location") {
            readWindowsPath(key, value, info_.InstallLocation);
        } else if (name == "postinstall_action") {
            readText(key, value, info_.PostInstallAction);
            const std::string lower = asciiLower(info_.PostInstallAction);
            if (!lower.empty() && lower != "none" && lower != "logout" && lower != "restart") {
                problem(where(value), quote(info_.PostInstallAction) +
                                          " is no postinstall_action: use none, logout or "
                                          "restart, or leave it empty");
            }
        } else if (name == "signing_certificate") {
            readText(key, value, info_.SigningCertificate);
        } else if (name == "signing_thumbprint") {
            readText(key, value, info_.SigningThumbprint);
        } else if (name == "silent_args") {
            readText(key, value, info_.SilentArgs);
        } else if (name == "installer") {
            readWindowsPath(key, value, info_.Installer);
        } else if (name == "timestamp_url") {
            readText(key, value, info_.TimestampUrl);
        } else if (name == "product") {
            readMapping(
                value, "\"product\"", depth, [this] { info_.Product = ProductInfo{}; },
                [this](const Node& k, size_t v, size_t d) { productEntry(k, v, d); });
        } else if (name == "intune") {
            readMapping(
                value, "\"intune\"", depth, [this] { info_.Intune = IntuneInfo{}; },
                [this](const Node& k, size_t v, size_t d) { intuneEntry(k, v, d); });
        } else if (name == "chocolatey") {
            readMapping(
                value, "\"chocolatey\"", depth, [this] { info_.Chocolatey = ChocolateyInfo{}; },
                [this](const Node& k, size_t v, size_t d) { chocolateyEntry(k, v, d); });
        } else {
            unknown(key, Level::top);
        }
    }

    void productEntry(const Node& key, size_t value, size_t depth) {
        ProductInfo& p = info_.Product;
        const std::string& name = key.value;
        if (name == "identifier") {
            readText(key, value, p.Identifier);
        } else if (name == "version") {
            readText(key, value, p.Version);
        } else if (name == "name") {
            readText(key, value, p.Name);
        } else if (name == "developer") {
            readText(key, value, p.Developer);
        } else if (name == "description") {
            readText(key, value, p.Description);
        } else if (name == "title") {
            readText(key, value, p.Title);
        } else if (name == "summary") {
            readText(key, value, p.Summary);
        } else if (name == "tags") {
            readTags(key, value, p.Tags);
        } else if (name == "release_notes") {
            readText(key, value, p.ReleaseNotes);
        } else if (name == "copyright") {
            readText(key, value, p.Copyright);
        } else if (name == "project_url") {
            readUrl(key, value, p.ProjectUrl);
        } else if (name == "license_url") {
            readUrl(key, value, p.LicenseUrl);
        } else if (name == "icon_url") {
            readUrl(key, value, p.IconUrl);
        } else if (name == "package_source_url") {
            readUrl(key, value, p.PackageSourceUrl);
        } else if (name == "docs_url") {
            readUrl(key, value, p.DocsUrl);
        } else if (name == "bug_tracker_url") {
            readUrl(key, value, p.BugTrackerUrl);
        } else if (name == "require_license_acceptance") {
            readFlag(key, value, p.RequireLicenseAcceptance);
        } else if (name == "dependencies") {
            // Ids are the keys here: an id beginning with "x-" is a package's too.
            readMapping(
                value, "\"dependencies\"", depth, [this] { info_.Product.Dependencies.clear(); },
                [this](const Node& k, size_t v, size_t) { dependencyEntry(k, v); });
        } else {
            unknown(key, Level::product);
        }
    }

    void intuneEntry(const Node& key, size_t value, size_t /*depth*/) {
        IntuneInfo& intune = info_.Intune;
        const std::string& name = key.value;
        if (name == "architectures") {
            readText(key, value, intune.Architectures);
            if (auto normal = normalizedArchitectures(intune.Architectures)) {
                intune.Architectures = std::move(*normal);
            } else {
                problem(where(value), normal.error().message());
            }
        } else if (name == "minimum_windows") {
            readText(key, value, intune.MinimumWindows);
            const auto& releases = kWindowsReleases;
            if (!intune.MinimumWindows.empty() &&
                std::find(std::begin(releases), std::end(releases), intune.MinimumWindows) ==
                    std::end(releases)) {
                std::string known;
                for (std::string_view r : releases)
                    known += (known.empty() ? "" : ", ") + std::string(r);
                problem(where(value), quote(intune.MinimumWindows) +
                                          " is no Windows release Intune takes as a minimum: use "
                                          "one of " +
                                          known);
            }
        } else {
            unknown(key, Level::intune);
        }
    }

    void chocolateyEntry(const Node& key, size_t value, size_t /*depth*/) {
        ChocolateyInfo& chocolatey = info_.Chocolatey;
        const std::string& name = key.value;
        if (name == "source") {
            if (!readPlace(key, value, chocolatey.Source)) return;
            // Chocolatey checks no signature of the packages it installs, and
            // they run as SYSTEM: a repository reached over plain http gives
            // whoever is on the way the machine. (The installer script is
            // checked by its signature, over either.)
            if (asciiLower(chocolatey.Source.substr(0, 7)) == "http://") {
                problem(where(value),
                        "invalid source " + quote(chocolatey.Source) +
                            ": a device runs the packages it gets from there as SYSTEM, and "
                            "Chocolatey checks no signature of theirs, so anyone on the way "
                            "could change them over plain http://: use https://");
            }
        } else if (name == "install_script") {
            readPlace(key, value, chocolatey.InstallScript);
        } else {
            unknown(key, Level::chocolatey);
        }
    }

    // A place a managed machine fetches from, or nothing. A closing backslash
    // of a UNC path names the same folder and is left out. Whether the place
    // was taken.
    bool readPlace(const Node& key, size_t index, std::string& field) {
        if (!readWindowsPath(key, index, field)) return false;
        if (field.empty()) return true;
        if (!hasHttpScheme(field)) {
            while (field.size() > 2 && field.back() == '\\') field.pop_back();
        }
        if (const std::string fault = placeProblem(field); !fault.empty()) {
            problem(where(index), "invalid " + key.value + " " + quote(field) + ": " + fault);
            return false;
        }
        return true;
    }


    const Document& doc_;
    BuildInfo info_;
    std::vector<std::string> problems_;
    std::optional<Error> fatal_;
    size_t applied_ = 0;
};

// Characters that would make a file name into a path (on Windows also a drive or
// an alternate data stream).
#ifdef _WIN32
constexpr std::string_view kNameSeparators = "/\\:";
#else
constexpr std::string_view kNameSeparators = "/";
#endif

constexpr size_t kMaxIdLength = 100;

bool isIdWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<BuildInfo> parseBuildInfo(std::string_view bytes) {
    auto doc = yaml::parseDocument(bytes);
    if (!doc) return Error::wrap("error parsing YAML", doc.error());
    return Reader(*doc).read();
}

Result<BuildInfo> readBuildInfo(const std::string& projectDir) {
    // One byte past the reader's limit is enough for it to reject a huge file, and
    // reading no further keeps a huge (or endless) file out of memory.
    auto data =
        platform::readFile(joinPath({projectDir, kBuildInfoFile}), yaml::kMaxInputBytes + 1);
    if (!data) return Error::wrap("error reading build-info.yaml", data.error());
    auto info = parseBuildInfo(*data);
    if (!info) return info;
    // Checked here, before anything is generated or signed, rather than where
    // each value is used: a build that cannot finish should change nothing.
    if (auto r = checkBuildInfo(*info); !r) return r.error();
    return info;
}

Result<void> checkProductName(std::string_view name) {
    const char* problem = name.find_first_of(kNameSeparators) != std::string_view::npos ? "a path"
                          : holdsControlCharacter(name) ? "a control character"
                                                        : nullptr;
    if (!problem) return {};
    return Error("invalid product name " + quote(name) +
                 ": it names the package and manifest files, so it must not hold " + problem);
}

Result<void> checkBuildInfo(const BuildInfo& bi) {
    // What names the package: without any of these it would be built under a
    // name like "-2.0.5.nupkg" or refused by every reader.
    std::string missing;
    const std::pair<std::string_view, const std::string*> required[] = {
        {"name", &bi.Product.Name},
        {"version", &bi.Product.Version},
        {"identifier", &bi.Product.Identifier},
        {"developer", &bi.Product.Developer},
    };
    for (const auto& [key, value] : required) {
        if (isBlank(*value)) missing += (missing.empty() ? "" : ", ") + quote(key);
    }
    if (!missing.empty()) {
        return Error("missing under \"product\": " + missing +
                     " (each must be given, and not empty)");
    }
    if (auto r = checkProductName(bi.Product.Name); !r) return r;
    TRY(checkPackageId(bi.Product.Identifier));
    if (bi.SigningCertificate.find('\0') != std::string::npos) {
        return Error("invalid signing certificate " + quote(bi.SigningCertificate) +
                     ": it goes on the signing command lines, so it must not hold a NUL "
                     "character");
    }
    if (bi.SigningThumbprint.find('\0') != std::string::npos) {
        return Error("invalid signing thumbprint " + quote(bi.SigningThumbprint) +
                     ": it goes on the signing command line, so it must not hold a NUL "
                     "character");
    }
    // A blank location selects installer mode. Windows names hold no control
    // characters, and a line break would not survive the CRLF line ends of a
    // signed hook.
    if (!isBlank(bi.InstallLocation)) {
        if (holdsControlCharacter(bi.InstallLocation)) {
            return Error("invalid install location " + quote(bi.InstallLocation) +
                         ": a Windows path cannot hold a control character");
        }
        if (!isAbsoluteWindowsPath(bi.InstallLocation)) {
            return Error(
                "invalid install location " + quote(bi.InstallLocation) +
                ": it must be an absolute Windows path (X:\\... or \\\\server\\share\\...), "
                "since anything else is taken relative to the folder Chocolatey runs in");
        }
    }
    if (holdsControlCharacter(bi.SilentArgs)) {
        return Error("invalid silent_args " + quote(bi.SilentArgs) +
                     ": they go on the installer's command line, so they must not hold a "
                     "control character");
    }
    const ProductInfo& p = bi.Product;
    if (p.RequireLicenseAcceptance && p.LicenseUrl.empty()) {
        return Error(
            "require_license_acceptance is true, but license_url is not given: Chocolatey "
            "refuses a package that asks for its licence to be accepted without saying where to "
            "read it; add license_url under \"product\"");
    }
    for (const Dependency& dependency : p.Dependencies) {
        if (asciiLower(dependency.Id) == asciiLower(p.Identifier)) {
            return Error("the package " + quote(p.Identifier) +
                         " cannot depend on itself: remove " + quote(dependency.Id) +
                         " from its dependencies");
        }
    }
    return {};
}

Result<void> checkPackageId(std::string_view id) {
    // Word characters separated by single dots or dashes.
    bool valid = !id.empty() && id.size() <= kMaxIdLength;
    bool afterSeparator = true;
    for (char c : id) {
        if (!valid) break;
        if (c == '.' || c == '-') {
            valid = !afterSeparator;
            afterSeparator = true;
        } else {
            valid = isIdWordCharacter(c);
            afterSeparator = false;
        }
    }
    if (!valid || afterSeparator) {
        return Error("invalid package id " + quote(id) +
                     ": NuGet takes letters, digits and \"_\", with single \".\" or \"-\" "
                     "between them, at most 100 characters");
    }
    return {};
}

}  // namespace veskalpkg::project
