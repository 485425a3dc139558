#include "nuget/package_check.h"

#include <algorithm>

#include "archive/zip_entries.h"
#include "platform/crypto.h"
#include "util/name_tally.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {

namespace {

constexpr std::string_view kSignatureEntry = ".signature.p7s";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the package's entries that are not the client's own, unescaped.
Result<void> packageNames(const std::string& packagePath,
                          const std::function<void(std::string_view)>& each) {
    return archive::readEntryNames(packagePath, [&](std::string_view raw) {
        const std::string name = unescapeEntryName(raw);
        if (!isClientEntry(name)) each(name);
        return true;
    });
}

std::vector<std::string> sortedNames(const NameSource& source, Result<void>& status) {
    std::vector<std::string> names;
    status = source([&](std::string_view name) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    return names;
}

// The differences between two sorted lists, as the check's message names them.
std::string describeDifferences(const std::vector<std::string>& expected,
                                const std::vector<std::string>& packed) {
    std::vector<std::string> parts;
    size_t total = 0;
    const auto note = [&](std::string part) {
        ++total;
        if (parts.size() < 5) parts.push_back(std::move(part));
    };
    size_t i = 0;
    size_t j = 0;
    while (i < expected.size() || j < packed.size()) {
        // One name at a time: how often each side holds it.
        const std::string& name =
            j == packed.size() || (i < expected.size() && expected[i] <= packed[j]) ? expected[i]
                                                                                    : packed[j];
        size_t want = 0;
        size_t have = 0;
        while (i < expected.size() && expected[i] == name) ++want, ++i;
        while (j < packed.size() && packed[j] == name) ++have, ++j;
        if (want == have) continue;
        if (have == 0) {
            note(quote(name) + " is missing");
        } else if (want == 0) {
            note(quote(name) + " is in it, but not in the list");
        } else {
            note(quote(name) + " is in it " + std::to_string(have) + " times");
        }
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    if (total > parts.size()) {
        text += "; and " + std::to_string(total - parts.size()) + " more differences";
    }
    return text;
}

}  // namespace

NameSource namesOf(const std::vector<std::string>& names) {
    return [&names](const std::function<void(std::string_view)>& each) -> Result<void> {
        for (const std::string& name : names) each(name);
        return {};
    };
}

NameSource plannedEntries(const project::BuildPlan& plan) {
    return [&plan](const std::function<void(std::string_view)>& each) -> Result<void> {
        std::string name;
        return plan.forEachPackageFile([&](const project::PackageFile& file) {
            name.assign(file.listedPath);
            std::replace(name.begin(), name.end(), '\\', '/');
            each(name);
            return Result<void>();
        });
    };
}

std::string unescapeEntryName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 &&
            hexValue(name[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool isClientEntry(std::string_view name) {
    if (name == "[Content_Types].xml" || name == kSignatureEntry) return true;
    if (startsWith(name, "_rels/") || startsWith(name, "package/")) return true;
    return name.find('/') == std::string_view::npos && endsWith(asciiLower(name), ".nuspec");
}

Result<void> checkPackageEntries(const std::string& packagePath, const NameSource& expected) {
    auto key = platform::crypto::randomBytes(NameTally::kKeySize);
    if (!key) return key.error();
    NameTally want(*key);
    NameTally have(*key);
    if (auto r = expected([&](std::string_view name) { want.add(name); }); !r) return r;
    if (auto r = packageNames(packagePath, [&](std::string_view name) { have.add(name); }); !r) {
        return r;
    }
    if (want == have) return {};

    Result<void> status;
    const std::vector<std::string> listed = sortedNames(expected, status);
    if (!status) return status;
    const std::vector<std::string> packed = sortedNames(
        [&](const std::function<void(std::string_view)>& each) {
            return packageNames(packagePath, each);
        },
        status);
    if (!status) return status;
    return Error("the package does not hold what the manifest lists: " +
                 describeDifferences(listed, packed));
}

Result<void> checkPackageSigned(const std::string& packagePath) {
    bool signedPackage = false;
    const Result<void> read = archive::readEntryNames(packagePath, [&](std::string_view raw) {
        signedPackage = unescapeEntryName(raw) == kSignatureEntry;
        return !signedPackage;
    });
    if (!read) return Error::wrap("package signing failed", read.error());
    if (!signedPackage) {
        return Error("package signing failed: " + packagePath + " holds no signature (" +
                     std::string(kSignatureEntry) + ")");
    }
    return {};
}

}  // namespace veskalpkg::nuget
