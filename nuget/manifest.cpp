#include "nuget/manifest.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "platform/fs.h"
#include "project/version.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {

namespace {

bool xmlCanCarry(unsigned long cp) {
    return (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// ASCII characters the manifest writes as references; empty for all others.
std::string_view characterReference(unsigned char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&#34;";
        case '\'': return "&#39;";
        case '\t': return "&#x9;";
        case '\n': return "&#xA;";
        case '\r': return "&#xD;";
        default: return {};
    }
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Bytes that are characters written as they are: printable ASCII and DEL, less
// the five markup characters. Any other byte ends a run of such characters: a
// markup or control character becomes a reference or U+FFFD, and a byte above
// ASCII starts a sequence that is decoded once, to check it.
constexpr std::array<bool, 256> kWrittenAsIs = [] {
    std::array<bool, 256> asIs{};
    for (size_t c = 0x20; c <= 0x7F; ++c) asIs[c] = true;
    for (unsigned char c : {'&', '<', '>', '"', '\''}) asIs[c] = false;
    return asIs;
}();

void appendXmlEscaped(std::string& out, std::string_view text) {
    size_t run = 0;  // where the characters not yet written begin
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kWrittenAsIs[c]) {
            ++i;
            continue;
        }
        std::string_view replacement;
        size_t length = 1;
        if (c >= 0x80) {
            const long cp = decodeUtf8(text, i, length);
            if (cp >= 0 && xmlCanCarry(static_cast<unsigned long>(cp))) {
                i += length;  // part of the run
                continue;
            }
            replacement = kReplacementCharacter;
        } else {
            replacement = characterReference(c);
            if (replacement.empty()) replacement = kReplacementCharacter;  // a control character
        }
        out.append(text.substr(run, i - run));
        out.append(replacement);
        i += length;
        run = i;
    }
    out.append(text.substr(run));
}

// The one document form of the manifest, written front to back so that the file
// list is never held: each start tag on a new line indented by two spaces per
// level, an element without children on one line, a file element as start and
// end tag, never self-closing, and no line feed after the final end tag.
void beginDocument(std::string& out, const PackageMetadata& m) {
    out += "<package>\n  <metadata>";
    for (const MetadataElement& element : metadataElements(m)) {
        out += "\n    <";
        out += element.name;
        out += '>';
        appendXmlEscaped(out, element.text);
        out += "</";
        out += element.name;
        out += '>';
    }
    if (!m.Dependencies.empty()) {
        out += "\n    <dependencies>";
        for (const project::Dependency& dependency : m.Dependencies) {
            out += "\n      <dependency id=\"";
            appendXmlEscaped(out, dependency.Id);
            if (!dependency.Versions.empty()) {
                out += "\" version=\"";
                appendXmlEscaped(out, dependency.Versions);
            }
            out += "\"></dependency>";
        }
        out += "\n    </dependencies>";
    }
    out += "\n  </metadata>\n  <files>";
}

void appendFileElement(std::string& out, std::string_view escapedSrc,
                       std::string_view escapedTarget) {
    out += "\n    <file src=\"";
    out += escapedSrc;
    out += "\" target=\"";
    out += escapedTarget;
    out += "\"></file>";
}

void endDocument(std::string& out, bool hasFiles) {
    // Without children the files element ends on the line where it starts.
    out += hasFiles ? "\n  </files>\n</package>" : "</files>\n</package>";
}

// The manifest file, filled block by block as the document is written. It is
// created when the first block is full, or at the end, and written under a name
// of its own until it is complete: only a finished document reaches the
// manifest's name, and a walk that fails leaves nothing behind.
class ManifestFile {
  public:
    static constexpr size_t kBlockSize = 64 * 1024;

    explicit ManifestFile(const std::string& path) : path_(path) {
        document_.reserve(kBlockSize + 1024);
    }

    std::string& document() { return document_; }

    Result<void> flushWhenFull() {
        if (document_.size() < kBlockSize) return {};
        return flush();
    }

    // Writes the rest of the document and puts the file at its name.
    Result<void> finish() {
        if (auto r = flush(); !r) return r;
        if (auto r = file_->close(); !r)
            return Error::wrap("failed to create .nuspec file", r.error());
        return {};
    }

  private:
    Result<void> flush() {
        if (!file_) {
            auto file = platform::OutputFile::create(path_, 0666);
            if (!file) return Error::wrap("failed to create .nuspec file", file.error());
            file_.emplace(std::move(*file));
        }
        if (auto r = file_->write(document_); !r) {
            return Error::wrap("failed to encode .nuspec", r.error());
        }
        document_.clear();
        return {};
    }

    const std::string& path_;
    std::string document_;
    std::optional<platform::OutputFile> file_;  // removed unless finished
};

// Where `text` holds what the NuGet client reads as a replacement token: "$", a
// name of word characters, and "$", which it replaces with a property's value or
// with nothing ("ACME $Labs$" packs as "ACME "), or "$$", which it packs as "$".
// Any character beyond ASCII counts as a word character here, as letters of
// every script do there. npos when nowhere.
size_t clientTokenAt(std::string_view text) {
    for (size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
        size_t end = at + 1;
        while (end < text.size()) {
            const auto c = static_cast<unsigned char>(text[end]);
            if (!std::isalnum(c) && c != '_' && c < 0x80) break;
            ++end;
        }
        if (end < text.size() && text[end] == '$') return at;
    }
    return std::string_view::npos;
}

Error clientTokenRefusal(std::string_view text, size_t at, const std::string& what) {
    const size_t end = text.find('$', at + 1);
    return Error("the NuGet client would replace " + quote(text.substr(at, end - at + 1)) + " in " +
                 what +
                 " with the value of a property of that name, or with nothing: build with "
                 "-nupkg-builtin, which packs it as written, or write it without the dollar "
                 "signs");
}

}  // namespace

std::vector<MetadataElement> metadataElements(const PackageMetadata& m) {
    std::vector<MetadataElement> elements;
    // Stated even when empty: what every manifest holds.
    const auto always = [&](std::string_view name, std::string_view text, std::string_view key) {
        elements.push_back({name, text, key});
    };
    const auto given = [&](std::string_view name, std::string_view text, std::string_view key) {
        if (!text.empty()) elements.push_back({name, text, key});
    };
    always("id", m.ID, "identifier");
    always("version", m.Version, "version");
    given("title", m.Title, "title");
    always("authors", m.Authors, "developer");
    always("requireLicenseAcceptance", m.RequireLicenseAcceptance ? "true" : "false",
           "require_license_acceptance");
    given("licenseUrl", m.LicenseUrl, "license_url");
    given("projectUrl", m.ProjectUrl, "project_url");
    given("iconUrl", m.IconUrl, "icon_url");
    always("description", m.Description, "description");
    given("summary", m.Summary, "summary");
    given("releaseNotes", m.ReleaseNotes, "release_notes");
    given("copyright", m.Copyright, "copyright");
    always("tags", m.Tags, "tags");
    given("packageSourceUrl", m.PackageSourceUrl, "package_source_url");
    given("docsUrl", m.DocsUrl, "docs_url");
    given("bugTrackerUrl", m.BugTrackerUrl, "bug_tracker_url");
    return elements;
}

Result<void> checkClientTokens(const project::BuildPlan& plan) {
    const PackageMetadata metadata = nuspecMetadata(plan.description);
    for (const MetadataElement& element : metadataElements(metadata)) {
        const std::string_view text = element.text;
        if (const size_t at = clientTokenAt(text); at != std::string_view::npos) {
            return clientTokenRefusal(text, at,
                                      "the package's " + std::string(element.name) + " (" +
                                          quote(text) + ")");
        }
    }
    for (const project::Dependency& dependency : metadata.Dependencies) {
        for (const std::string& text : {dependency.Id, dependency.Versions}) {
            if (const size_t at = clientTokenAt(text); at != std::string_view::npos) {
                return clientTokenRefusal(text, at, "the dependency " + quote(dependency.Id));
            }
        }
    }
    if (!plan.payloadNamesHoldDollar) {
        for (const std::string& name : plan.toolsFiles) {
            if (const size_t at = clientTokenAt(name); at != std::string_view::npos) {
                return clientTokenRefusal(name, at, "the path of " + plan.paths.inTools(name));
            }
        }
        return {};
    }
    return plan.forEachPackageFile([](const project::PackageFile& file) -> Result<void> {
        if (const size_t at = clientTokenAt(file.listedPath); at != std::string_view::npos) {
            return clientTokenRefusal(file.listedPath, at, "the path of " + file.sourcePath());
        }
        return {};
    });
}

Result<void> checkClientElements(const project::BuildPlan& plan) {
    // Elements of Chocolatey's manifest that NuGet's schema lacks.
    static constexpr std::string_view kChocolateyOnly[] = {"packageSourceUrl", "docsUrl",
                                                           "bugTrackerUrl"};
    const PackageMetadata metadata = nuspecMetadata(plan.description);
    for (const MetadataElement& element : metadataElements(metadata)) {
        if (std::find(std::begin(kChocolateyOnly), std::end(kChocolateyOnly), element.name) ==
            std::end(kChocolateyOnly)) {
            continue;
        }
        return Error("the NuGet client cannot pack " + std::string(element.key) +
                     ": its manifest schema has no <" + std::string(element.name) +
                     ">, which only Chocolatey's own tools know: build with -nupkg-builtin, "
                     "which packs it, or leave " + std::string(element.key) + " out");
    }
    return {};
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendXmlEscaped(out, text);
    return out;
}

PackageMetadata nuspecMetadata(const project::BuildInfo& bi) {
    const project::ProductInfo& p = bi.Product;
    // NuGet trims every text it reads from a manifest: so do both manifests,
    // which then state the same.
    const auto text = [](std::string_view value) { return std::string(trimSpace(value)); };
    PackageMetadata m;
    m.ID = text(p.Identifier);
    // The normal form, as Chocolatey names and shows the version.
    const auto version = project::parseVersion(p.Version);
    m.Version = version ? version->normalForm() : text(p.Version);
    m.Title = text(p.Title);
    m.Authors = text(p.Developer);
    m.RequireLicenseAcceptance = p.RequireLicenseAcceptance;
    m.LicenseUrl = text(p.LicenseUrl);
    m.ProjectUrl = text(p.ProjectUrl);
    m.IconUrl = text(p.IconUrl);
    m.Description = isBlank(p.Description) ? text(text(p.Name) + " version " + m.Version +
                                                  " for " + m.ID + " by " + m.Authors)
                                           : text(p.Description);
    m.Summary = text(p.Summary);
    m.ReleaseNotes = text(p.ReleaseNotes);
    m.Copyright = text(p.Copyright);
    m.Tags = p.Tags.empty() ? "admin" : p.Tags;
    m.PackageSourceUrl = text(p.PackageSourceUrl);
    m.DocsUrl = text(p.DocsUrl);
    m.BugTrackerUrl = text(p.BugTrackerUrl);
    for (const project::Dependency& dependency : p.Dependencies) {
        const auto range = project::parseVersionRange(dependency.Versions);
        m.Dependencies.push_back({dependency.Id, range ? range->normalForm() : dependency.Versions});
    }
    return m;
}

std::string encodeNuspec(const Package& package) {
    std::string out;
    beginDocument(out, package.Metadata);
    std::string src;
    std::string target;
    for (const FileRef& file : package.Files) {
        src.clear();
        appendXmlEscaped(src, file.Src);
        target.clear();
        appendXmlEscaped(target, file.Target);
        appendFileElement(out, src, target);
    }
    endDocument(out, !package.Files.empty());
    return out;
}

Result<void> generateNuspec(const project::BuildPlan& plan) {
    ManifestFile manifest(plan.paths.manifest);
    std::string& out = manifest.document();
    beginDocument(out, nuspecMetadata(plan.description));

    // The path is escaped once, for src and target alike, into one buffer for
    // all files. A manifest not finished is never put in place.
    std::string escaped;
    TRY(plan.forEachPackageFile([&](const project::PackageFile& file) {
        escaped.clear();
        appendXmlEscaped(escaped, file.listedPath);
        appendFileElement(out, escaped, escaped);
        return manifest.flushWhenFull();
    }));
    endDocument(out, true);
    return manifest.finish();
}

}  // namespace veskalpkg::nuget
