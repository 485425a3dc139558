#include "util/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/text.h"

namespace veskalpkg {
namespace {

TEST(FoldCase, NamesAFileSystemTakesForOneFoldAlike) {
    const std::pair<std::string, std::string> same[] = {
        {"PostInstall-A.PS1", "postinstall-a.ps1"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ, été
        {"\xC5\x81\xC3\xB3"
         "D\xC5\xB9",
         "\xC5\x82\xC3\xB3"
         "d\xC5\xBA"},                             // ŁóDŹ, łódź
        {"\xC4\xBD\xC5\x87", "\xC4\xBE\xC5\x88"},  // ĽŇ, ľň
        {"\xD0\xA2\xD0\x95\xD0\xA1\xD0\xA2\xD0\x81",
         "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82\xD1\x91"},  // ТЕСТЁ
        {"\xCE\x94\xCE\x86", "\xCE\xB4\xCE\xAC"},      // ΔΆ, δά
        {"\xC5\xB8", "\xC3\xBF"},                      // Ÿ, ÿ
    };
    for (const auto& [a, b] : same) EXPECT_EQ(foldCase(a), foldCase(b)) << a << " / " << b;
    const std::pair<std::string, std::string> different[] = {
        {"a", "b"},
        {"\xC3\x97", "\xC3\xB7"},  // multiplication and division signs are no letters
        {"\xC5\x82", "l"},         // ł is no l
        {"\xE4\xB8\xAD", "\xE6\x96\x87"},
    };
    for (const auto& [a, b] : different) EXPECT_NE(foldCase(a), foldCase(b)) << a << " / " << b;
    EXPECT_EQ(foldCase("\xFF"
                       "Abc\xC3"),
              "\xFF"
              "abc\xC3");  // invalid bytes stay as they are
}

// The digest is that of the fold, made without it: FNV-1a of foldCase's bytes,
// for every kind of sequence (ASCII, the two-byte alphabets, three- and
// four-byte characters, stray and overlong bytes).
TEST(FoldedCaseHash, IsTheDigestOfTheFold) {
    const auto fnv = [](std::string_view bytes) {
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3u;
        }
        return hash;
    };
    for (const std::string text :
         {"", "PostInstall-A.PS1", "\xC3\x89T\xC3\x89", "\xC4\xB0X", "\xC5\xB8\xD0\x81\xCE\x86",
          "\xE4\xB8\xAD\xF0\x9F\x98\x80"
          "A",
          "\xFF"
          "Abc\xC3",
          "\xC0\xAF\xC3", "\xC3\xC3\x89", "\xED\xA0\x80Z"}) {
        EXPECT_EQ(foldedCaseHash(text), fnv(foldCase(text))) << quote(text);
    }
}

TEST(LowerForAsciiMatch, LowersWhatCanBecomeAscii) {
    EXPECT_EQ(lowerForAsciiMatch("PreInstall-10.PS1"), "preinstall-10.ps1");
    EXPECT_EQ(lowerForAsciiMatch("PRE\xc4\xb0NSTALL.ps1"), "preinstall.ps1");  // U+0130
    EXPECT_EQ(lowerForAsciiMatch("\xc3\x84x\xff"), "\xc3\x84x\xff");           // others unchanged
}

TEST(Utf8, ByteOrderMarkAndWellFormedness) {
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB\xBFWrite-Host"), "Write-Host");
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB\xBF"), "");
    EXPECT_EQ(withoutByteOrderMark("Write-Host \xEF\xBB\xBF"), "Write-Host \xEF\xBB\xBF");
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");

    for (const char* valid : {"", "ascii", "\u0142\u0144\u0442", "\U0001F600", "\xEF\xBB\xBFx"}) {
        EXPECT_TRUE(isValidUtf8(valid)) << quote(valid);
    }
    // Windows-1250 "ł", a lone continuation byte, a cut sequence, an overlong
    // slash, a UTF-16 surrogate.
    for (const char* invalid : {"\xB3", "a\x80", "\xC5", "\xC0\xAF", "\xED\xA0\x80"}) {
        EXPECT_FALSE(isValidUtf8(invalid)) << quote(invalid);
    }
}

// A blank install location selects installer mode: white space as Unicode
// defines it, and nothing else.
TEST(IsBlank, EmptyOrUnicodeWhiteSpaceOnly) {
    const struct {
        const char* text;
        bool blank;
    } cases[] = {
        {"", true},
        {"   ", true},
        {" \t\r\n\v\f", true},
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         true},  // NEL, NBSP, U+1680, U+2000, U+200A, LS, PS, U+202F, U+205F, U+3000
        {"\xE2\x80\x8B", false},  // zero-width space is not white space
        {"C:\\Apps", false},
        {"\\", false},
        {"  x  ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBlank(c.text), c.blank) << quote(c.text);
}

// NuGet trims what a manifest states by the same white space.
TEST(TrimSpace, TheSameWhiteSpaceAtEitherEnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"x", "x"},
        {"  a  b \n", "a  b"},
        {"\xE3\x80\x80line\nline\xC2\xA0", "line\nline"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
        {" \xFF ", "\xFF"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimSpace(text), trimmed) << quote(text);
}

}  // namespace
}  // namespace veskalpkg
