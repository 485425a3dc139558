/*
 * Pins the exact text that the string quoter and the indenting writer produce, so a change of
 * spacing, escape or key order fails here.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace veskalpkg {
namespace {

TEST(JsonQuoted, EscapesWhatJsonRequiresAndMendsBadUtf8) {
    EXPECT_EQ(jsonQuoted("plain"), "\"plain\"");
    EXPECT_EQ(jsonQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonQuoted("\n\r\t\x01\x1f"), "\"\\n\\r\\t\\u0001\\u001f\"");
    EXPECT_EQ(jsonQuoted("C:\\Program Files"), "\"C:\\\\Program Files\"");
    EXPECT_EQ(jsonQuoted("\xC5\x82\xF0\x9F\x98\x80"), "\"\xC5\x82\xF0\x9F\x98\x80\"");
    // Byte FF cannot occur in UTF-8, so EF BF BD, the encoding of U+FFFD, takes its place.
    EXPECT_EQ(jsonQuoted("bad\xFF"), "\"bad\xEF\xBF\xBD\"");
}

TEST(JsonWriter, NestsWithTwoSpacesPerLevelInTheOrderWritten) {
    JsonWriter json;
    json.beginObject()
        .key("b")
        .value("x")
        .key("a")
        .beginArray()
        .value(std::int64_t{1})
        .beginObject()
        .key("t")
        .value(true)
        .endObject()
        .endArray()
        .key("empty")
        .beginArray()
        .endArray()
        .key("none")
        .null()
        .endObject();
    // "b" stays before "a", and the empty array takes one line.
    EXPECT_EQ(json.text(),
              "{\n"
              "  \"b\": \"x\",\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"t\": true\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": null\n"
              "}\n");
}

}  // namespace
}  // namespace veskalpkg
