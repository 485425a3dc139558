/*
 * Splits DER bytes into elements and decodes object identifiers and times. A Reader holds only a
 * view of the unread rest of one level; next() does the parsing, and expect, expectOid, optional
 * and single build on it. To go down a level, make a new Reader from an element. Elements are
 * views too, so the bytes they were read from must outlive them.
 */
#include "util/der.h"

#include <cstddef>

namespace veskalpkg::der {

namespace {

Error malformed(std::string_view what) { return Error("malformed DER: " + std::string(what)); }

bool digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Needs text that has passed digits(). Callers give it at most four characters, so the int cannot
// overflow.
int number(std::string_view text) {
    int n = 0;
    for (const char c : text) n = n * 10 + (c - '0');
    return n;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: 1970-01-01 belongs to year 1969
    // here.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11; (153 * month + 2) / 5 is the number of days before
    // that month, 31 for April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the count for 1970-01-01, which therefore gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// The view moves forward only after all checks have passed, so a failed call leaves the reader
// where it was.
Result<Element> Reader::next() {
    if (data_.size() < 2) return malformed("an element is cut short");
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data_[i]); };
    Element e;
    e.tag = byte(0);
    if ((e.tag & 0x1F) == 0x1F) return malformed("a tag of more than one byte");
    size_t at = 2;
    size_t length = byte(1);
    if (length == 0x80) return malformed("an indefinite length");
    // The low seven bits count the length bytes that follow: 82 01 2c means two bytes, 0x012c =
    // 300.
    if (length > 0x80) {
        const size_t count = length & 0x7F;
        // Capping the count keeps the shifts below from losing bits. Checking that the length
        // bytes are present keeps at within data_, so the later subtraction cannot wrap.
        if (count > sizeof(size_t) - 1 || data_.size() < 2 + count) {
            return malformed("a length out of range");
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | byte(2 + i);
        at += count;
    }
    if (length > data_.size() - at) return malformed("an element longer than what holds it");
    e.content = data_.substr(at, length);
    e.whole = data_.substr(0, at + length);
    data_.remove_prefix(at + length);
    return e;
}

Result<Element> Reader::expect(std::uint8_t tag, std::string_view what) {
    if (data_.empty() || static_cast<std::uint8_t>(data_[0]) != tag) {
        return malformed(std::string(what) + " is missing");
    }
    return next().wrapError("reading " + std::string(what));
}

Result<std::string> Reader::expectOid(std::string_view what) {
    Element e;
    TRY_ASSIGN(e, expect(kOid, what));
    return oidText(e.content);
}

std::optional<Element> Reader::optional(std::uint8_t tag) {
    if (data_.empty() || static_cast<std::uint8_t>(data_[0]) != tag) return std::nullopt;
    Reader copy = *this;
    auto e = copy.next();
    // A malformed element with the right tag also counts as absent; its bytes stay unread, so
    // atEnd() remains false.
    if (!e) return std::nullopt;
    *this = copy;
    return *e;
}

Result<Element> single(std::string_view data, std::uint8_t tag, std::string_view what) {
    Reader r(data);
    Element e;
    TRY_ASSIGN(e, r.expect(tag, what));
    if (!r.atEnd()) return malformed("bytes after " + std::string(what));
    return e;
}

Result<std::string> oidText(std::string_view content) {
    if (content.empty()) return malformed("an empty object identifier");
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        const auto b = static_cast<unsigned char>(content[i]);
        // Checked before the shift, which needs the top seven bits free.
        if (value > (UINT64_MAX >> 7)) return malformed("an object identifier out of range");
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80) {
            if (i + 1 == content.size()) return malformed("an object identifier cut short");
            continue;
        }
        if (first) {
            // The first number packs two parts as 40 * top + second: 0x2A is 42, so "1.2".
            // Everything from 80 up belongs to top 2, so 85 is "2.5".
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

Result<std::int64_t> timeValue(const Element& element) {
    std::string_view t = element.content;
    std::int64_t year = 0;
    if (element.tag == kUtcTime && t.size() == 13 && digits(t.substr(0, 12)) && t[12] == 'Z') {
        const int yy = number(t.substr(0, 2));
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        // With the year gone, both forms continue as MMDDHHMMSS and share the offsets below.
        t.remove_prefix(2);
    } else if (element.tag == kGeneralizedTime && t.size() >= 15 && digits(t.substr(0, 14)) &&
               t.back() == 'Z') {
        // Fractions of a second (time stamps carry them) are dropped.
        if (t.size() > 15 && (t[14] != '.' || !digits(t.substr(15, t.size() - 16)))) {
            return malformed("a time that is not of the form YYYYMMDDHHMMSS[.f]Z");
        }
        year = number(t.substr(0, 4));
        t.remove_prefix(4);
    } else {
        return malformed("a time that is not of the form [YY]YYMMDDHHMMSSZ");
    }
    const int month = number(t.substr(0, 2));
    const int day = number(t.substr(2, 2));
    const int hour = number(t.substr(4, 2));
    const int minute = number(t.substr(6, 2));
    const int second = number(t.substr(8, 2));
    // Second 60 is accepted for leap seconds and comes out equal to the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return malformed("a time out of range");
    }
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

}  // namespace veskalpkg::der
