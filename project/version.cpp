#include "project/version.h"

#include <limits>

#include "util/text.h"

namespace veskalpkg::project {

namespace {

constexpr size_t kMaxNumbers = 4;
constexpr std::uint32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string PackageVersion::normalForm() const {
    std::vector<std::uint32_t> normal = numbers;
    while (normal.size() < 3) normal.push_back(0);
    if (normal.size() == 4 && normal[3] == 0) normal.pop_back();
    std::string text;
    for (const std::uint32_t n : normal) {
        if (!text.empty()) text += '.';
        text += std::to_string(n);
    }
    return text;
}

Result<PackageVersion> parseVersion(std::string_view text) {
    PackageVersion version;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
            return Error("invalid version part: " + quote(part) + " is not a number");
        }
        std::uint64_t value = 0;
        for (const char c : part) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > kMaxNumber) {
                return Error("invalid version part: " + quote(part) + " is more than " +
                             std::to_string(kMaxNumber) + ", the largest a package version holds");
            }
        }
        if (version.numbers.size() == kMaxNumbers) {
            return Error("invalid version " + quote(text) +
                         ": a package version has one to four numbers");
        }
        version.numbers.push_back(static_cast<std::uint32_t>(value));
        if (dot == std::string_view::npos) return version;
        start = dot + 1;
    }
}

}  // namespace veskalpkg::project
