/*
 * Compares the names in a finished package with the names it should hold; order does not matter,
 * but repeats do. Both sides arrive through callbacks, one name at a time, and the package's side
 * is unescaped and rid of the client's own entries on the way. checkPackageEntries first compares
 * two tallies made under one key; if they differ, it runs both sources again into sorted lists and
 * merges those to word the message. checkPackageSigned works apart from this and looks just for
 * the signature entry.
 */
#include "nuget/package_check.h"

#include <algorithm>
#include <array>

#include "archive/zip_entries.h"
#include "platform/crypto.h"
#include "util/name_tally.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {

namespace {

constexpr std::string_view kSignatureEntry = ".signature.p7s";

// The value of each byte as a hexadecimal digit, -1 for the others.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> values{};
    // The braces above fill the table with 0, which is a valid digit, so the mark for "no digit"
    // has to be set first.
    for (auto& v : values) v = -1;
    for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        values['a' + c] = static_cast<signed char>(10 + c);
        values['A' + c] = static_cast<signed char>(10 + c);
    }
    return values;
}();

// Where char is signed, bytes from 0x80 up are negative and would index before the table without
// the cast.
int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Reads the package's entries that are not the client's own, unescaped.
Result<void> packageNames(const std::string& packagePath,
                          const std::function<void(std::string_view)>& each) {
    std::string name;  // one buffer for every name: a package may hold very many
    return archive::readEntryNames(packagePath, [&](std::string_view raw) {
        unescapeEntryNameInto(raw, name);
        // The view points into the shared buffer, which the next entry overwrites, so a receiver
        // that keeps the name must copy it.
        if (!isClientEntry(name)) each(name);
        return true;
    });
}

// A failure goes to `status`, and the list may then be incomplete: callers check `status` before
// they use it.
std::vector<std::string> sortedNames(const NameSource& source, Result<void>& status) {
    std::vector<std::string> names;
    status = source([&](std::string_view name) { names.emplace_back(name); });
    // Sorting puts equal names side by side, which the merge in describeDifferences needs to count
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

// The differences between two sorted lists, as the check's message names them.
std::string describeDifferences(const std::vector<std::string>& expected,
                                const std::vector<std::string>& packed) {
    std::vector<std::string> parts;
    size_t total = 0;
    // Counts every difference but keeps the text of the first five, so the message stays short for
    // a long list.
    const auto note = [&](std::string part) {
        ++total;
        if (parts.size() < 5) parts.push_back(std::move(part));
    };
    size_t i = 0;
    size_t j = 0;
    // Merges the lists, taking the smaller front name each time. With a, b expected and a, a
    // packed, the first round counts a once against twice, and the second finds b missing since
    // the packed list is used up.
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
            // Both sides hold the name, but not equally often; the number told is the package's.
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

// The source keeps a reference, not a copy: the list must outlive every call of the source.
NameSource namesOf(const std::vector<std::string>& names) {
    return [&names](const std::function<void(std::string_view)>& each) -> Result<void> {
        for (const std::string& name : names) each(name);
        return {};
    };
}

// Refers to the plan as namesOf does to its list, so the plan must outlive the source.
NameSource plannedEntries(const project::BuildPlan& plan) {
    return [&plan](const std::function<void(std::string_view)>& each) -> Result<void> {
        std::string name;
        return plan.forEachPackageFile([&](const project::PackageFile& file) {
            // Only the files in tools are listed with a backslash, on Windows.
            if (file.listedPath.find('\\') == std::string_view::npos) {
                each(file.listedPath);
            } else {
                name.assign(file.listedPath);
                std::replace(name.begin(), name.end(), '\\', '/');
                each(name);
            }
            return Result<void>();
        });
    };
}

std::string unescapeEntryName(std::string_view name) {
    std::string out;
    unescapeEntryNameInto(name, out);
    return out;
}

void unescapeEntryNameInto(std::string_view name, std::string& out) {
    // The output is cleared before the input is read, so `name` must not point into `out`.
    out.clear();
    out.reserve(name.size());
    // Escapes stand close together in names of other scripts than Latin: the
    // bytes are scanned, not searched for.
    size_t run = 0;  // where the bytes not yet copied begin
    // Written as i + 2 so that a name shorter than two bytes cannot wrap around. An escape cut off
    // at the end, as in "a%2", is left as it is.
    for (size_t i = 0; i + 2 < name.size(); ++i) {
        if (name[i] != '%') continue;
        const int high = hexValue(name[i + 1]);
        const int low = hexValue(name[i + 2]);
        // Scanning goes on at the very next byte, so "%%41" becomes "%A".
        if (high < 0 || low < 0) continue;
        out.append(name.data() + run, i - run);
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits, so a decoded byte is not decoded again: "a%2520b" gives "a%20b",
        // not "a b".
        i += 2;
        run = i + 1;
    }
    out.append(name.data() + run, name.size() - run);
}

bool isClientEntry(std::string_view name) {
    if (name == "[Content_Types].xml" || name == kSignatureEntry) return true;
    if (startsWith(name, "_rels/") || startsWith(name, "package/")) return true;
    constexpr std::string_view kManifestExtension = ".nuspec";
    // A .nuspec in a folder is payload. The length test also keeps the substr below from starting
    // before the name.
    if (name.find('/') != std::string_view::npos || name.size() < kManifestExtension.size()) {
        return false;
    }
    return asciiLower(name.substr(name.size() - kManifestExtension.size())) == kManifestExtension;
}

Result<void> checkPackageEntries(const std::string& packagePath, const NameSource& expected) {
    // The two tallies can be compared only because they share this key.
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
    // This second pass serves the message alone; the verdict has already been reached.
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
        // Set anew for each entry, so the reading has to end at a match: a later entry would reset
        // it to false.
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
