#include "project/version.h"

#include <algorithm>
#include <limits>

#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project {

namespace {

constexpr size_t kMaxNumbers = 4;
constexpr std::uint32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();

bool isDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number of a version, known to be digits only.
Result<std::uint32_t> numberOf(std::string_view part) {
    std::uint64_t value = 0;
    for (const char c : part) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMaxNumber) {
            return Error("invalid version part: " + quote(part) + " is more than " +
                         std::to_string(kMaxNumber) + ", the largest a package version holds");
        }
    }
    return static_cast<std::uint32_t>(value);
}

bool isLabelCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// What follows the numbers: "-" and a pre-release label, or "+" and build
// metadata, which may also follow a label.
Result<void> readSuffix(std::string_view text, std::string_view suffix, PackageVersion& version) {
    if (const size_t plus = suffix.find('+'); plus != std::string_view::npos) {
        return Error("invalid version " + quote(text) + ": build metadata (" +
                     quote(suffix.substr(plus)) +
                     ") is not taken, since Chocolatey and NuGet leave it out when they compare "
                     "versions and two packages would count as one: leave it out");
    }
    const std::string_view label = suffix.substr(1);  // after the "-"
    const Error bad("invalid pre-release label " + quote(label) + " in version " + quote(text) +
                    ": its parts, between single dots, are letters, digits and \"-\", and a "
                    "number among them has no leading zero (1.2.0-beta.1, 2.0.0-rc-2)");
    size_t start = 0;
    for (;;) {
        const size_t dot = label.find('.', start);
        const std::string_view part = label.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), isLabelCharacter)) return bad;
        if (isDigits(part)) {
            if (part.size() > 1 && part[0] == '0') return bad;
            TRY(numberOf(part));
        }
        version.label.emplace_back(part);
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

// A numeric label part compared with another: numeric parts hold at most ten
// digits and no leading zeros, so the longer is the larger.
int compareLabelParts(std::string_view a, std::string_view b) {
    const bool numericA = isDigits(a);
    const bool numericB = isDigits(b);
    if (numericA && numericB) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (numericA != numericB) return numericA ? -1 : 1;
    const std::string lowerA = asciiLower(a);
    const std::string lowerB = asciiLower(b);
    // NuGet compares upper-cased text; among letters, digits and "-" the two
    // orders agree.
    return lowerA.compare(lowerB);
}

constexpr std::string_view kRangeForms =
    ": write a minimum version (1.2.0), an exact one ([1.2.0]) or an interval such as "
    "[1.0,2.0), (,3.0] or (1.0,), a square bracket including its bound and a round one "
    "excluding it";

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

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
    for (size_t i = 0; i < label.size(); ++i) {
        text += i == 0 ? '-' : '.';
        text += label[i];
    }
    return text;
}

int compareVersions(const PackageVersion& a, const PackageVersion& b) {
    for (size_t i = 0; i < kMaxNumbers; ++i) {
        const std::uint32_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const std::uint32_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.isPrerelease() != b.isPrerelease()) return a.isPrerelease() ? -1 : 1;
    for (size_t i = 0; i < a.label.size() && i < b.label.size(); ++i) {
        if (const int c = compareLabelParts(a.label[i], b.label[i]); c != 0) return c;
    }
    if (a.label.size() != b.label.size()) return a.label.size() < b.label.size() ? -1 : 1;
    return 0;
}

Result<PackageVersion> parseVersion(std::string_view text) {
    PackageVersion version;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The numbers end where a label or build metadata begins, after a number.
        const size_t suffixAt = part.find_first_of("-+");
        const bool suffixed = suffixAt != std::string_view::npos && suffixAt > 0 &&
                              isDigits(part.substr(0, suffixAt));
        if (suffixed) part = part.substr(0, suffixAt);
        if (!isDigits(part)) {
            return Error("invalid version part: " + quote(part) + " is not a number");
        }
        std::uint32_t value = 0;
        TRY_ASSIGN(value, numberOf(part));
        if (version.numbers.size() == kMaxNumbers) {
            return Error("invalid version " + quote(text) +
                         ": a package version has one to four numbers");
        }
        version.numbers.push_back(value);
        if (suffixed) {
            TRY(readSuffix(text, text.substr(start + suffixAt), version));
            return version;
        }
        if (dot == std::string_view::npos) return version;
        start = dot + 1;
    }
}

std::string VersionRange::normalForm() const {
    if (any()) return {};
    if (minimum && includesMinimum && !maximum) return minimum->normalForm();
    const std::string low = minimum ? minimum->normalForm() : "";
    if (minimum && maximum && includesMinimum && includesMaximum &&
        compareVersions(*minimum, *maximum) == 0) {
        return "[" + low + "]";
    }
    return std::string(minimum && includesMinimum ? "[" : "(") + low + ", " +
           (maximum ? maximum->normalForm() : "") + (maximum && includesMaximum ? "]" : ")");
}

Result<VersionRange> parseVersionRange(std::string_view text) {
    VersionRange range;
    const std::string_view value = trimmed(text);
    if (value.empty()) return range;
    const auto notARange = [&](const std::string& why) {
        return Error(quote(text) + " is not a NuGet version range: " + why);
    };
    const char open = value.front();
    if (open != '[' && open != '(') {
        auto version = parseVersion(value);
        if (!version) return notARange(version.error().message());
        range.minimum = std::move(*version);
        range.includesMinimum = true;
        return range;
    }
    const char close = value.back();
    if (value.size() < 2 || (close != ']' && close != ')')) {
        return notARange("it opens with " + quote(std::string(1, open)) +
                         " but does not close with \"]\" or \")\"" + std::string(kRangeForms));
    }
    range.includesMinimum = open == '[';
    range.includesMaximum = close == ']';
    const std::string_view inner = value.substr(1, value.size() - 2);
    const size_t comma = inner.find(',');
    if (comma != std::string_view::npos &&
        inner.find(',', comma + 1) != std::string_view::npos) {
        return notARange("it has more than two bounds" + std::string(kRangeForms));
    }
    const std::string_view low = trimmed(inner.substr(0, comma));
    const std::string_view high =
        comma == std::string_view::npos ? low : trimmed(inner.substr(comma + 1));
    if (low.empty() && high.empty()) {
        return notARange(
            "it has neither bound: leave the version out (empty) for any version, or give a "
            "bound" +
            std::string(kRangeForms));
    }
    if (comma == std::string_view::npos && !(range.includesMinimum && range.includesMaximum)) {
        return notARange("a single version in brackets is exact and written in square ones, as "
                         "[1.2.0]");
    }
    for (const auto& [bound, part] : {std::pair{&range.minimum, low}, {&range.maximum, high}}) {
        if (part.empty()) continue;
        auto version = parseVersion(part);
        if (!version) return notARange(version.error().message());
        *bound = std::move(*version);
    }
    // An absent bound includes nothing.
    range.includesMinimum = range.includesMinimum && range.minimum.has_value();
    range.includesMaximum = range.includesMaximum && range.maximum.has_value();
    if (range.minimum && range.maximum) {
        const int order = compareVersions(*range.minimum, *range.maximum);
        if (order > 0 || (order == 0 && !(range.includesMinimum && range.includesMaximum))) {
            return notARange(order > 0 ? "it takes no version at all: its minimum is above its "
                                         "maximum"
                                       : "it takes no version at all: its minimum and maximum "
                                         "are one version, which a round bracket excludes");
        }
    }
    return range;
}

}  // namespace veskalpkg::project
