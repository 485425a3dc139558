/*
 * Checks the DER reader against byte strings built by hand, with expected values worked out
 * independently of the code. The tests cover walking nested elements, the exact error texts, and
 * the decoding of identifiers and times. Byte strings containing zeros are built with an explicit
 * size, since a plain literal would end at the first one.
 */
#include "util/der.h"

#include <gtest/gtest.h>

#include <string>

namespace veskalpkg::der {
namespace {

TEST(Der, ReadsElementsOfOneLevelInOrder) {
    // SEQUENCE { INTEGER 5, [0] { OCTET STRING 300 bytes } }: short and long lengths.
    const std::string octets(300, 'x');
    const std::string inner = std::string("\x04\x82\x01\x2c", 4) + octets;
    // Each length covers the header inside it: 0x0130 is 304, the 4 header bytes of the octet
    // string plus its 300. The sequence's 0x0137 is 311, 3 for the integer plus 308 for this
    // element.
    const std::string tagged = std::string("\xA0\x82\x01\x30", 4) + inner;
    const std::string seq = std::string("\x30\x82\x01\x37\x02\x01\x05", 7) + tagged;
    auto outer = single(seq, kSequence, "the sequence");
    ASSERT_TRUE(outer.ok()) << outer.error().message();
    Reader r(*outer);
    auto n = r.expect(kInteger, "the number");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->content, "\x05");
    // A tag that does not match must consume nothing, or the next call would miss [0].
    EXPECT_FALSE(r.optional(kOctetString));
    auto t = r.optional(context(0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->whole, tagged);
    auto o = single(t->content, kOctetString, "the octets");
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->content, octets);
    EXPECT_TRUE(r.atEnd());
}

TEST(Der, RefusesWhatItDoesNotRead) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x30\x80\x00\x00", 4),
         "reading the thing: malformed DER: an indefinite length"},
        {std::string("\x1F\x81\x01\x00", 4), "malformed DER: the thing is missing"},
        {std::string("\x30\x05\x02\x01", 4),
         "reading the thing: malformed DER: an element longer than what holds it"},
        {std::string("\x30", 1), "reading the thing: malformed DER: an element is cut short"},
        {std::string("\x30\x00\x05\x00", 4), "malformed DER: bytes after the thing"},
        {std::string("\x31\x00", 2), "malformed DER: the thing is missing"},
    };
    // Read through next() directly, because single() compares the tag first and reports such an
    // element as missing, as the second case above shows.
    const std::string longTagBytes("\x1F\x81\x01\x00", 4);
    Reader longTag(longTagBytes);
    EXPECT_EQ(longTag.next().error().message(), "malformed DER: a tag of more than one byte");
    for (const auto& [bytes, message] : cases) {
        auto e = single(bytes, kSequence, "the thing");
        ASSERT_FALSE(e.ok()) << message;
        EXPECT_EQ(e.error().message(), message);
    }
}

TEST(Der, ObjectIdentifiersAndTimes) {
    // 86 48 is 6 * 128 + 72 = 840, and 86 F7 0D is 6 * 16384 + 119 * 128 + 13 = 113549.
    EXPECT_EQ(*oidText("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"), "1.2.840.113549.1.7.2");
    EXPECT_EQ(*oidText("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04"), "1.3.6.1.4.1.311.2.1.4");
    EXPECT_FALSE(oidText("\x2A\x86").ok());
    // The element views the lambda's own copy of the text, which is enough because the result
    // holds only a number or an error.
    const auto time = [](std::uint8_t tag, std::string text) {
        return timeValue(Element{tag, text, text});
    };
    EXPECT_EQ(*time(kUtcTime, "700101000000Z"), 0);
    EXPECT_EQ(*time(kUtcTime, "491231235959Z"), 2524607999);  // 2049: two-digit years below 50
    EXPECT_EQ(*time(kUtcTime, "500101000000Z"), -631152000);  // 1950
    EXPECT_EQ(*time(kGeneralizedTime, "20240229120000Z"), 1709208000);
    EXPECT_EQ(*time(kGeneralizedTime, "20240229120000.123Z"), 1709208000);
    // Refused in turn: month 13, a time without seconds, and an offset in place of "Z".
    EXPECT_FALSE(time(kGeneralizedTime, "20241329120000Z").ok());
    EXPECT_FALSE(time(kUtcTime, "7001010000Z").ok());
    EXPECT_FALSE(time(kGeneralizedTime, "20240229120000+0100").ok());
}

}  // namespace
}  // namespace veskalpkg::der
