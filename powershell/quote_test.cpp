#include "powershell/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace veskalpkg::powershell {
namespace {

// Every character PowerShell treats as a quote, its neighbours that it does
// not, and the other characters special inside a double-quoted string: how
// each comes out between single quotes and inside double quotes.
TEST(PowerShellQuoteTest, EveryQuoteCharacterInBothStringKinds) {
    struct Case {
        std::string value;
        std::string singleQuoted;   // the whole literal
        std::string doubleEscaped;  // the inside of a double-quoted string
    };
    const std::vector<Case> cases = {
        {"'", "''''", "'"},
        {"\u2018", "'\u2018\u2018'", "\u2018"},
        {"\u2019", "'\u2019\u2019'", "\u2019"},
        {"\u201A", "'\u201A\u201A'", "\u201A"},
        {"\u201B", "'\u201B\u201B'", "\u201B"},
        {"\"", "'\"'", "`\""},
        {"\u201C", "'\u201C'", "`\u201C"},
        {"\u201D", "'\u201D'", "`\u201D"},
        {"\u201E", "'\u201E'", "`\u201E"},
        {"$", "'$'", "`$"},
        {"`", "'`'", "``"},
        // Neighbours of the quote ranges are ordinary characters.
        {"\u2017\u201F", "'\u2017\u201F'", "\u2017\u201F"},
        {"", "''", ""},
        {"C:\\Program Files\\O'Neil\\", "'C:\\Program Files\\O''Neil\\'",
         "C:\\Program Files\\O'Neil\\"},
        {"$(calc)`n\"x\"", "'$(calc)`n\"x\"'", "`$(calc)``n`\"x`\""},
        {"\u0142\u0144\u0442", "'\u0142\u0144\u0442'", "\u0142\u0144\u0442"},  // ł ń т stay
        // Bytes that are no UTF-8, and a quote cut short, pass through as they are.
        {"\xff\xE2\x80", "'\xff\xE2\x80'", "\xff\xE2\x80"},
        {"a\nb", "'a\nb'", "a\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(singleQuoted(c.value), c.singleQuoted) << quote(c.value);
        EXPECT_EQ(escapeForDoubleQuoted(c.value), c.doubleEscaped) << quote(c.value);
    }
}

TEST(PowerShellQuoteTest, WhatCannotStandOnALineOfItsOwn) {
    EXPECT_TRUE(holdsLineBreak("a\nb"));
    EXPECT_TRUE(holdsLineBreak("a\rb"));
    EXPECT_FALSE(holdsLineBreak("a\u2028b\u0085c"));  // PowerShell ends lines at CR and LF only

    const std::vector<std::pair<std::string, std::string>> ends = {
        {"'@", "'@"},
        {"\u2018@x", "\u2018@"},
        {"\u2019@", "\u2019@"},
        {"\u201A@", "\u201A@"},
        {"\u201B@", "\u201B@"},
        {"'@'@", "'@"},
        {"\"@", ""},
        {"\u201C@", ""},
        {"@'", ""},
        {"x'@", ""},
        {"'", ""},
        {"", ""},
    };
    for (const auto& [line, end] : ends) EXPECT_EQ(hereStringEndAtStart(line), end) << quote(line);
}

}  // namespace
}  // namespace veskalpkg::powershell
