#include "project/buildinfo.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "project/layout.h"
#include "project/yaml_reader.h"
#include "util/paths.h"
#include "util/text.h"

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

class Reader {
  public:
    explicit Reader(const Document& doc) : doc_(doc) {}

    Result<BuildInfo> read() {
        if (doc_.hasRoot) {
            readMapping(
                doc_.root, 0, [] { /* a null file gives the empty record */ },
                [this](const std::string& key, size_t value, size_t depth) {
                    topEntry(key, value, depth);
                });
        }
        if (fatal_) return Error::wrap("error parsing YAML", *fatal_);
        if (!problems_.empty()) {
            std::string text = "yaml: unmarshal errors:";
            for (const std::string& p : problems_) text += "\n  " + p;
            return Error::wrap("error parsing YAML", Error(text));
        }
        return info_;
    }

  private:
    using EntryFn = std::function<void(const std::string& key, size_t value, size_t depth)>;

    void problem(size_t line, const std::string& text) {
        problems_.push_back("line " + std::to_string(line) + ": " + text);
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
                problem(n.line, std::string(mapping ? "a mapping" : "a sequence") +
                                    " cannot be tagged " + yaml::shortTag(tag));
                return Shape::invalid;
            }
            case NodeKind::scalar:
            case NodeKind::alias: break;
        }
        if (tag.empty()) return n.plain && isNullForm(n.value) ? Shape::null : Shape::text;
        if (tag == "!") return Shape::text;  // the non-specific tag of a scalar means a string
        if (!startsWith(tag, kCoreTagPrefix)) {
            problem(n.line, "unsupported tag " + yaml::shortTag(tag));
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
            problem(n.line, "a scalar cannot be tagged " + yaml::shortTag(tag));
            return Shape::invalid;
        } else {
            problem(n.line, "unsupported tag " + yaml::shortTag(tag));
            return Shape::invalid;
        }
        if (!valid) {
            problem(n.line, "value " + quote(n.value) + " is not a valid " + yaml::shortTag(tag));
            return Shape::invalid;
        }
        return kind == "null" ? Shape::null : Shape::text;
    }

    void readText(size_t index, std::string& field) {
        const size_t line = doc_.nodes[index].line;
        const Node& n = doc_.resolve(index);
        switch (classify(n)) {
            case Shape::null: field.clear(); break;
            case Shape::text: field = n.value; break;
            case Shape::mapping: problem(line, "cannot unmarshal !!map into string"); break;
            case Shape::sequence: problem(line, "cannot unmarshal !!seq into string"); break;
            case Shape::invalid: break;
        }
    }

    // A mapping value read key by key; a null value calls `clear`.
    void readMapping(size_t index, size_t depth, const std::function<void()>& clear,
                     const EntryFn& entry) {
        const size_t line = doc_.nodes[index].line;
        const Node& n = doc_.resolve(index);
        switch (classify(n)) {
            case Shape::null: clear(); break;
            case Shape::mapping: applyEntries(n, depth, entry); break;
            case Shape::text: problem(line, "cannot unmarshal !!str into mapping"); break;
            case Shape::sequence: problem(line, "cannot unmarshal !!seq into mapping"); break;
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
                fatal_ = Error("yaml: document contains excessive aliasing");
                return;
            }
            const Node& key = doc_.resolve(mapping.children[i]);
            const size_t value = mapping.children[i + 1];
            if (isMergeKey(key)) {
                merge(value, depth, entry);
            } else if (key.kind == NodeKind::scalar) {
                entry(key.value, value, depth);
            }
            // Keys that are collections name nothing the record knows.
        }
    }

    void merge(size_t index, size_t depth, const EntryFn& entry) {
        const size_t line = doc_.nodes[index].line;
        if (depth >= kMaxMergeDepth) {
            fatal_ = Error("yaml: line " + std::to_string(line) + ": merges nested deeper than " +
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
                        problem(doc_.nodes[*it].line, wrongValue);
                    }
                }
                return;
            }
            case Shape::null:
            case Shape::text: problem(line, wrongValue); return;
            case Shape::invalid: return;
        }
    }

    void topEntry(const std::string& key, size_t value, size_t depth) {
        if (key == "install_location") {
            readText(value, info_.InstallLocation);
        } else if (key == "postinstall_action") {
            readText(value, info_.PostInstallAction);
        } else if (key == "signing_certificate") {
            readText(value, info_.SigningCertificate);
        } else if (key == "signing_thumbprint") {
            readText(value, info_.SigningThumbprint);
        } else if (key == "silent_args") {
            readText(value, info_.SilentArgs);
        } else if (key == "installer") {
            readText(value, info_.Installer);
        } else if (key == "timestamp_url") {
            readText(value, info_.TimestampUrl);
        } else if (key == "product") {
            readMapping(
                value, depth, [this] { info_.Product = ProductInfo{}; },
                [this](const std::string& k, size_t v, size_t d) { productEntry(k, v, d); });
        }
    }

    void productEntry(const std::string& key, size_t value, size_t /*depth*/) {
        ProductInfo& p = info_.Product;
        if (key == "identifier") {
            readText(value, p.Identifier);
        } else if (key == "version") {
            readText(value, p.Version);
        } else if (key == "name") {
            readText(value, p.Name);
        } else if (key == "developer") {
            readText(value, p.Developer);
        } else if (key == "description") {
            readText(value, p.Description);
        }
    }

    const Document& doc_;
    BuildInfo info_;
    std::vector<std::string> problems_;
    std::optional<Error> fatal_;
    size_t applied_ = 0;
};

// The ASCII control characters, NUL to US and DEL. (The C1 controls do no harm
// in a file name and reach the generated scripts safely quoted.)
bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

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
    if (auto r = checkProductName(bi.Product.Name); !r) return r;
    if (holdsControlCharacter(bi.Product.Identifier)) {
        return Error("invalid product identifier " + quote(bi.Product.Identifier) +
                     ": it is the package id and finds the packed file, so it must not hold a "
                     "control character");
    }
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
