#include "nuget/package_writer.h"

#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "archive/zip_records.h"
#include "archive/zip_writer.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {

namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// NuGet names the oldest schema of its manifest that holds what the package
// states: pre-releases came in 2011/10, release notes and copyright in
// 2011/08, and it files every package with dependencies under 2013/05.
std::string_view nuspecNamespace(const PackageMetadata& m) {
    if (!m.Dependencies.empty()) return "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd";
    if (m.Version.find('-') != std::string::npos) {
        return "http://schemas.microsoft.com/packaging/2011/10/nuspec.xsd";
    }
    if (!m.ReleaseNotes.empty() || !m.Copyright.empty()) {
        return "http://schemas.microsoft.com/packaging/2011/08/nuspec.xsd";
    }
    return "http://schemas.microsoft.com/packaging/2010/07/nuspec.xsd";
}

constexpr std::string_view kManifestRelationship =
    "http://schemas.microsoft.com/packaging/2010/07/manifest";
constexpr std::string_view kCorePropertiesRelationship =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr std::string_view kCorePropertiesFolder = "package/services/metadata/core-properties/";
constexpr std::string_view kRelationshipsEntry = "_rels/.rels";
constexpr std::string_view kContentTypesEntry = "[Content_Types].xml";
// What NuGet states as the content type of every file it packs.
constexpr std::string_view kFileContentType = "application/octet";

constexpr size_t kSpoolBlockSize = 64 * 1024;

std::string hexDigits(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

std::string upperHex(std::string hex) {
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return hex;
}

// The generated parts' names and ids, from a digest of the manifest: fixed for
// the same package, different for another.
struct PartNames {
    std::string nuspecEntry;
    std::string corePropertiesEntry;
    std::string manifestRelationshipId;
    std::string corePropertiesRelationshipId;
};

Result<PartNames> partNames(const std::string& id, const std::string& nuspec) {
    auto sha = platform::crypto::Sha256::create();
    if (!sha) return sha.error();
    if (auto r = sha->update(nuspec); !r) return r.error();
    auto digest = sha->finish();
    if (!digest) return digest.error();
    const std::string hex = hexDigits(*digest);  // 64 digits
    PartNames names;
    names.nuspecEntry = id + ".nuspec";
    names.corePropertiesEntry = std::string(kCorePropertiesFolder) + hex.substr(0, 32) + ".psmdcp";
    names.manifestRelationshipId = "R" + upperHex(hex.substr(32, 16));
    names.corePropertiesRelationshipId = "R" + upperHex(hex.substr(48, 16));
    return names;
}

std::string relationships(const PartNames& names) {
    std::string xml(kXmlDeclaration);
    xml +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
    xml += "  <Relationship Type=\"" + std::string(kManifestRelationship) + "\" Target=\"/" +
           xmlEscape(names.nuspecEntry) + "\" Id=\"" + names.manifestRelationshipId + "\" />\n";
    xml += "  <Relationship Type=\"" + std::string(kCorePropertiesRelationship) + "\" Target=\"/" +
           names.corePropertiesEntry + "\" Id=\"" + names.corePropertiesRelationshipId + "\" />\n";
    xml += "</Relationships>";
    return xml;
}

std::string coreProperties(const PackageMetadata& m) {
    std::string xml(kXmlDeclaration);
    xml +=
        "<coreProperties xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\">\n";
    xml += "  <dc:creator>" + xmlEscape(m.Authors) + "</dc:creator>\n";
    xml += "  <dc:description>" + xmlEscape(m.Description) + "</dc:description>\n";
    xml += "  <dc:identifier>" + xmlEscape(m.ID) + "</dc:identifier>\n";
    xml += "  <version>" + xmlEscape(m.Version) + "</version>\n";
    xml += "  <keywords>" + xmlEscape(m.Tags) + "</keywords>\n";
    xml += "  <lastModifiedBy>veskalpkg</lastModifiedBy>\n";
    xml += "</coreProperties>";
    return xml;
}

std::string contentTypeLine(std::string_view kind, std::string_view attribute,
                            std::string_view value, std::string_view type) {
    std::string line = "  <";
    line += kind;
    line += ' ';
    line += attribute;
    line += "=\"";
    line += xmlEscape(value);
    line += "\" ContentType=\"";
    line += type;
    line += "\" />\n";
    return line;
}

// The Default lines of [Content_Types].xml are held until the end, since they
// come first: past this many bytes of them, a file of an extension not met yet
// gets an Override of its own, so that memory stays bounded whatever the number
// of distinct extensions. Payloads have a few dozen; this holds several hundred.
constexpr size_t kDefaultsLimit = 64 * 1024;

// [Content_Types].xml, gathered while the files are added: a Default per
// extension, matched without regard to letter case, in the order first met, and
// an Override per file without one (or past kDefaultsLimit). The overrides go to
// a scratch file, since there may be as many as there are files.
class ContentTypes {
  public:
    explicit ContentTypes(std::string overridesPath) : overridesPath_(std::move(overridesPath)) {
        addDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
        addDefault("psmdcp", "application/vnd.openxmlformats-package.core-properties+xml");
    }

    Result<void> addFile(std::string_view entryName) {
        const std::string_view extension = contentTypeExtension(entryName);
        if (!extension.empty() && addDefault(extension, kFileContentType, kDefaultsLimit)) {
            return {};
        }
        pending_ +=
            contentTypeLine("Override", "PartName", "/" + std::string(entryName), kFileContentType);
        if (pending_.size() < kSpoolBlockSize) return {};
        return flushOverrides();
    }

    // Writes the whole document to `path`.
    Result<void> write(const std::string& path) {
        // The manifest's, which has no room for an Override: past every limit.
        addDefault("nuspec", kFileContentType, SIZE_MAX);
        auto out = platform::OutputFile::create(path);
        if (!out) return out.error();
        std::string head(kXmlDeclaration);
        head += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
        head += defaults_;
        if (auto r = out->write(head); !r) return r;
        if (overrides_) {
            if (auto r = flushOverrides(); !r) return r;
            if (auto r = overrides_->close(); !r) return r;
            Result<void> copied;
            auto read = platform::readFileBlocks(overridesPath_, [&](std::string_view block) {
                copied = out->write(block);
                return copied.ok();
            });
            if (!copied) return copied;
            if (!read) return read;
        }
        if (auto r = out->write(pending_ + "</Types>"); !r) return r;
        return out->close();
    }

  private:
    // Whether a Default covers `extension`: one there was, or one added now
    // unless that would take the Defaults past `limit` bytes.
    bool addDefault(std::string_view extension, std::string_view type,
                    size_t limit = kDefaultsLimit) {
        std::string key = asciiLower(extension);
        if (seen_.count(key) != 0) return true;
        std::string line = contentTypeLine("Default", "Extension", extension, type);
        if (defaults_.size() + line.size() > limit) return false;
        seen_.insert(std::move(key));
        defaults_ += line;
        return true;
    }

    Result<void> flushOverrides() {
        if (!overrides_) {
            auto file = platform::OutputFile::create(overridesPath_);
            if (!file) return file.error();
            overrides_.emplace(std::move(*file));
        }
        if (auto r = overrides_->write(pending_); !r) return r;
        pending_.clear();
        return {};
    }

    std::string overridesPath_;
    std::set<std::string> seen_;
    std::string defaults_;
    std::string pending_;  // override lines not yet in the scratch file
    std::optional<platform::OutputFile> overrides_;
};

// The package's scratch files beside it, removed on every way out; the package
// itself goes too unless it was finished.
struct ScratchFiles {
    std::string package;
    std::string directory;
    std::string overrides;
    std::string contentTypes;

    explicit ScratchFiles(const std::string& pkgPath)
        : package(pkgPath + ".partial"),
          directory(pkgPath + ".directory"),
          overrides(pkgPath + ".overrides"),
          contentTypes(pkgPath + ".types") {}
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;
    ~ScratchFiles() {
        for (const std::string* path : {&package, &directory, &overrides, &contentTypes}) {
            if (platform::exists(*path)) (void)platform::removeFile(*path);
        }
    }
};

}  // namespace

Result<std::optional<std::int64_t>> parseSourceDateEpoch(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::optional<std::int64_t>();
    std::int64_t seconds = 0;
    for (char c : *value) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || seconds > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            return Error("invalid SOURCE_DATE_EPOCH " + quote(*value) +
                         ": not a number of seconds since 1970");
        }
        seconds = seconds * 10 + (c - '0');
    }
    return std::optional<std::int64_t>(seconds);
}

std::string packagedNuspec(const PackageMetadata& m) {
    std::string xml(kUtf8ByteOrderMark);
    xml += kXmlDeclaration;
    xml += "<package xmlns=\"" + std::string(nuspecNamespace(m)) + "\">\n";
    xml += "  <metadata>\n";
    for (const MetadataElement& element : metadataElements(m)) {
        xml += "    <" + std::string(element.name) + ">" + xmlEscape(element.text) + "</" +
               std::string(element.name) + ">\n";
    }
    if (!m.Dependencies.empty()) {
        xml += "    <dependencies>\n";
        for (const project::Dependency& dependency : m.Dependencies) {
            xml += "      <dependency id=\"" + xmlEscape(dependency.Id) + "\"";
            if (!dependency.Versions.empty()) {
                xml += " version=\"" + xmlEscape(dependency.Versions) + "\"";
            }
            xml += " />\n";
        }
        xml += "    </dependencies>\n";
    }
    xml += "  </metadata>\n";
    xml += "</package>";
    return xml;
}

std::string_view contentTypeExtension(std::string_view entryName) {
    const size_t slash = entryName.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view extension = last.substr(dot + 1);
    if (!isAscii(extension)) return {};
    return extension;
}

std::string packageEntryName(std::string_view listedPath) {
    std::string name;
    name.reserve(listedPath.size() + 8);
    for (char c : listedPath) {
        if (c == '\\') {
            name += '/';
        } else if (c == '%') {
            name += "%25";
        } else {
            name += c;
        }
    }
    return name;
}

Result<archive::FileCrc> writePackage(const project::BuildPlan& plan,
                                      std::optional<std::int64_t> sourceDateEpoch) {
    const PackageMetadata metadata = nuspecMetadata(plan.description);
    const std::string nuspec = packagedNuspec(metadata);
    auto names = partNames(metadata.ID, nuspec);
    if (!names) return names.error();

    // The parts and hooks this build generates come from the build description
    // and carry its time: a build of unchanged inputs gives the same bytes.
    const auto stamp = [&](std::int64_t fileTime) {
        return sourceDateEpoch ? archive::dosTimeAt(*sourceDateEpoch, archive::Clock::utc)
                               : archive::dosTimeAt(fileTime, archive::Clock::local);
    };
    archive::DosTime generatedTime;
    {
        auto description = platform::InputFile::open(plan.paths.buildInfo);
        if (!description) return description.error();
        generatedTime = stamp(description->modificationTime());
    }

    const std::string& pkgPath = plan.paths.package;
    ScratchFiles scratch(pkgPath);
    archive::FileCrc written;
    {
        auto zip = archive::ZipWriter::create(scratch.package, generatedTime, scratch.directory,
                                              plan.jobs);
        if (!zip) return zip.error();
        constexpr auto deflated = archive::Method::deflated;
        TRY(zip->addBytes(std::string(kRelationshipsEntry), relationships(*names), deflated));
        TRY(zip->addBytes(names->nuspecEntry, nuspec, deflated));

        ContentTypes types(scratch.overrides);
        std::string entryName;
        const Result<void> listed = plan.forEachPackageFile([&](const project::PackageFile& file) {
            const std::string source = file.sourcePath();
            if (!file.isPlainFile && !file.isLink) {
                return Result<void>(Error("cannot pack " + source + ": not a plain file"));
            }
            if (!isValidUtf8(file.listedPath)) {
                return Result<void>(
                    Error("cannot pack " + source + ": its name is not valid UTF-8"));
            }
            entryName = packageEntryName(file.listedPath);
            // A link is packed as the file it points to, as the NuGet client does;
            // each entry is judged again as it is opened.
            auto in = file.open();
            if (!in) return Result<void>(in.error());
            const archive::DosTime time =
                file.generated ? generatedTime : stamp(in->modificationTime());
            if (auto r = zip->addFile(entryName, std::move(*in), deflated, time); !r) return r;
            return types.addFile(entryName);
        });
        TRY(listed);

        TRY(types.write(scratch.contentTypes));
        TRY(zip->addFile(std::string(kContentTypesEntry), scratch.contentTypes, deflated));
        TRY(zip->addBytes(names->corePropertiesEntry, coreProperties(metadata), deflated));
        TRY(zip->finish());
        written = zip->written();
    }  // closed here: Windows renames and deletes no open file
    TRY(platform::renameReplace(scratch.package, pkgPath));
    return written;
}

}  // namespace veskalpkg::nuget
