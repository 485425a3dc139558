#include "nuget/manifest.h"

#include <utility>

#include "chocolatey/names.h"
#include "platform/fs.h"
#include "project/layout.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::nuget {

namespace {

// A small writer for the one document form the manifest needs. An element holds
// either text or child elements; one with children spreads over several lines,
// one without ends on its own line, written as start and end tag even when empty.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<XmlElement> children;
};

void writeElement(std::string& out, const XmlElement& element, int depth) {
    if (depth > 0) out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += '<' + element.name;
    for (const auto& [name, value] : element.attributes) {
        out += ' ' + name + "=\"" + xmlEscape(value) + '"';
    }
    out += '>';
    if (element.children.empty()) {
        out += xmlEscape(element.text);
    } else {
        for (const XmlElement& child : element.children) writeElement(out, child, depth + 1);
        out += '\n';
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }
    out += "</" + element.name + '>';
}

XmlElement leaf(std::string name, std::string text) {
    return XmlElement{std::move(name), {}, std::move(text), {}};
}

bool xmlCanCarry(unsigned long cp) {
    return (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Characters the manifest writes as references; empty for all others.
std::string_view characterReference(long cp) {
    switch (cp) {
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

FileRef fileRef(std::string path) { return FileRef{path, path}; }

}  // namespace

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const long cp = decodeUtf8(text, i, len);
        const std::string_view reference = characterReference(cp);
        if (!reference.empty()) {
            out.append(reference);
        } else if (cp >= 0 && xmlCanCarry(static_cast<unsigned long>(cp))) {
            out.append(text.substr(i, len));
        } else {
            out.append(kReplacementCharacter);
        }
        i += len;
    }
    return out;
}

PackageMetadata nuspecMetadata(const project::BuildInfo& bi) {
    const project::ProductInfo& p = bi.Product;
    PackageMetadata m;
    m.ID = p.Identifier;
    m.Version = p.Version;
    m.Authors = p.Developer;
    m.Description = p.Description.empty() ? p.Name + " version " + p.Version + " for " +
                                                p.Identifier + " by " + p.Developer
                                          : p.Description;
    m.Tags = "admin";
    return m;
}

std::string encodeNuspec(const Package& package) {
    const PackageMetadata& m = package.Metadata;
    XmlElement metadata{"metadata", {}, {}, {}};
    metadata.children = {leaf("id", m.ID), leaf("version", m.Version), leaf("authors", m.Authors),
                         leaf("description", m.Description), leaf("tags", m.Tags)};
    XmlElement files{"files", {}, {}, {}};
    for (const FileRef& file : package.Files) {
        files.children.push_back(
            XmlElement{"file", {{"src", file.Src}, {"target", file.Target}}, {}, {}});
    }
    XmlElement root{"package", {}, {}, {std::move(metadata), std::move(files)}};
    std::string out;
    writeElement(out, root, 0);
    return out;
}

Result<std::string> generateNuspec(const project::BuildInfo& bi, const std::string& projectDir) {
    // The name becomes the manifest's file name, which the build deletes when it
    // is done, and the package's. A name holding a path (product name
    // "payload/setup", say) would overwrite and then delete a file of the user's.
    if (auto r = project::checkProductName(bi.Product.Name); !r) return r.error();
    const std::string nuspecPath = joinPath({projectDir, bi.Product.Name + ".nuspec"});
    Package package;
    package.Metadata = nuspecMetadata(bi);

    const std::string payloadPath = joinPath({projectDir, project::kPayloadDir});
    if (platform::exists(payloadPath)) {
        // Every visited path is the payload path followed by the entry's own part,
        // so the project-relative path is "payload" and that part. NuGet takes
        // forward slashes on every platform.
        const Result<void> walked = platform::walkTree(
            payloadPath, [&](const std::string& path, const platform::DirEntry& entry) {
                if (entry.isDirectory) return platform::WalkAction::next;
                std::string relative =
                    std::string(project::kPayloadDir) + path.substr(payloadPath.size());
                for (char& c : relative) {
                    if (c == '\\') c = '/';
                }
                package.Files.push_back(fileRef(std::move(relative)));
                return platform::WalkAction::next;
            });
        if (!walked) return Error::wrap("error walking payload directory", walked.error());
    }

    package.Files.push_back(
        fileRef(joinPath({chocolatey::kToolsFolder, chocolatey::kInstallHook})));
    auto preinstall = project::getPreinstallScripts(projectDir);
    if (!preinstall) return preinstall.error();
    if (!preinstall->empty()) {
        package.Files.push_back(
            fileRef(joinPath({chocolatey::kToolsFolder, chocolatey::kBeforeModifyHook})));
    }

    // Created empty first, then filled, so that a failure to create the file and a
    // failure to write it read differently.
    if (auto r = platform::writeFile(nuspecPath, "", 0666); !r) {
        return Error::wrap("failed to create .nuspec file", r.error());
    }
    auto file = platform::AppendFile::open(nuspecPath);
    if (!file) return Error::wrap("failed to encode .nuspec", file.error());
    if (auto r = file->write(encodeNuspec(package)); !r) {
        return Error::wrap("failed to encode .nuspec", r.error());
    }
    (void)file->close();
    return nuspecPath;
}

}  // namespace veskalpkg::nuget
