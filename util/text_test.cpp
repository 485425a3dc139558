/*
 * Checks the exact output of quote and listString, from plain text to invalid bytes.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace veskalpkg {
namespace {

TEST(Quote, EscapesWhatAMessageMustNotHide) {
    // Two literals are split in pieces because a hex escape takes in every hex digit after it:
    // "\xffa" would be read as one escape.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
        {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"caf\xc3\xa9 \xe2\x94\x80", "\"caf\xc3\xa9 \xe2\x94\x80\""},  // printable UTF-8 stays
        {"\xc2\xa0", "\"\\u00a0\""},                                   // no-break space
        {"\xef\xbb\xbf", "\"\\ufeff\""},                               // byte-order mark
        {"\xff"
         "a\xc3",
         "\"\\xffa\\xc3\""},                      // invalid bytes
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want);
}

// The item with a space shows that no quotes are added, and its backslashes come out single.
TEST(ListString, ElementsInBracketsWithoutQuoting) {
    EXPECT_EQ(listString({}), "[]");
    EXPECT_EQ(listString({"-c", "C:\\Temp\\a b", "-s"}), "[-c C:\\Temp\\a b -s]");
}

}  // namespace
}  // namespace veskalpkg
