#pragma once

// A reader of DER, the encoding of the signatures and certificates the build
// makes and checks: tag, length and content, read from bytes held elsewhere.
// Only what those structures use is read: tags of one byte and definite
// lengths; anything else is an error rather than a guess.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::der {

inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;

// The tag of a context-specific element [n]: constructed (EXPLICIT, or an
// IMPLICIT structure) or primitive.
constexpr std::uint8_t context(unsigned n) { return static_cast<std::uint8_t>(0xA0 | n); }
constexpr std::uint8_t contextPrimitive(unsigned n) { return static_cast<std::uint8_t>(0x80 | n); }

struct Element {
    std::uint8_t tag = 0;
    std::string_view content;  // the value bytes
    std::string_view whole;    // tag, length and value
};

// Reads the elements of one level in order.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    explicit Reader(const Element& constructed) : data_(constructed.content) {}

    bool atEnd() const { return data_.empty(); }
    // The next element, whatever its tag.
    Result<Element> next();
    // The next element, which must have `tag`; `what` names it in the error.
    Result<Element> expect(std::uint8_t tag, std::string_view what);
    // The next element, an object identifier, in dotted form.
    Result<std::string> expectOid(std::string_view what);
    // The next element when it has `tag`; nothing (and nothing read) otherwise.
    std::optional<Element> optional(std::uint8_t tag);

  private:
    std::string_view data_;
};

// Reads `data` as exactly one element of `tag`, nothing after it.
Result<Element> single(std::string_view data, std::uint8_t tag, std::string_view what);

// An object identifier's content in dotted form: "1.2.840.113549.1.7.2".
Result<std::string> oidText(std::string_view content);

// A UTCTime or GeneralizedTime in seconds since 1970-01-01 UTC (the forms
// certificates use: whole seconds, "Z").
Result<std::int64_t> timeValue(const Element& element);

}  // namespace veskalpkg::der
