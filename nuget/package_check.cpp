#include "nuget/package_check.h"

#include <algorithm>
#include <cstdint>

#include "archive/zip_entries.h"
#include "platform/crypto.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::nuget {

namespace {

constexpr std::string_view kSignatureEntry = ".signature.p7s";

std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// SipHash-2-4, a keyed hash: without the key nobody can choose names whose
// hashes add up to those of other names.
std::uint64_t sipHash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const auto word = [&](size_t at, size_t count) {
        std::uint64_t m = 0;
        for (size_t i = 0; i < count; ++i) {
            m |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
        }
        return m;
    };
    size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
        const std::uint64_t m = word(at, 8);
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    const std::uint64_t last =
        word(at, data.size() - at) | (static_cast<std::uint64_t>(data.size()) << 56);
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// A multiset of names as a count and two sums of keyed hashes: two lists give the
// same tally when they hold the same names as often, whatever their order, and
// with odds of 2^-128 otherwise.
class Tally {
  public:
    explicit Tally(const std::string& key) {
        for (size_t i = 0; i < 4; ++i) {
            for (size_t j = 0; j < 8; ++j) {
                keys_[i] = (keys_[i] << 8) | static_cast<unsigned char>(key[i * 8 + j]);
            }
        }
    }
    void add(std::string_view name) {
        ++count_;
        first_ += sipHash(keys_[0], keys_[1], name);
        second_ += sipHash(keys_[2], keys_[3], name);
    }
    bool operator==(const Tally& other) const {
        return count_ == other.count_ && first_ == other.first_ && second_ == other.second_;
    }

  private:
    std::uint64_t keys_[4] = {};
    std::uint64_t count_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
};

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
    auto key = platform::crypto::randomBytes(32);
    if (!key) return key.error();
    Tally want(*key);
    Tally have(*key);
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
