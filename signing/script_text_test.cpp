/*
 * These tests pin down, byte for byte, how scripts are rewritten before signing and how signed
 * ones are split. Tables of named cases cover the encodings and line ends that must succeed, and
 * single checks after them cover the errors and flags. The UTF-16 inputs and expected texts are
 * built by two small helpers, so they do not depend on the host's byte order or on the code under
 * test.
 */
#include "signing/script_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veskalpkg::signing {
namespace {

std::string utf16le(std::u16string_view text) {
    std::string out;
    for (const char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string utf16be(std::u16string_view text) {
    std::string out;
    for (const char16_t u : text) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

// Outputs are compared as whole byte strings, so a lost mark or a doubled line end fails the case.
TEST(ScriptBytesForSigning, WritesWhatEveryMachineReadsAlike) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // In the mixed case the final lone CR, which has no character after it, must still become a
    // CRLF. The empty script must stay empty and gain no mark.
    const Case cases[] = {
        {"ASCII with LF", "a\nb\n", "a\r\nb\r\n"},
        {"ASCII with CRLF stays", "a\r\nb", "a\r\nb"},
        {"lone CR and mixed ends", "a\rb\n\nc\r\n\r", "a\r\nb\r\n\r\nc\r\n\r\n"},
        {"empty", "", ""},
        {"UTF-8 without a mark gets one", "\xC5\x82\n", "\xEF\xBB\xBF\xC5\x82\r\n"},
        {"UTF-8 with a mark", "\xEF\xBB\xBF\xC5\x82\n", "\xEF\xBB\xBF\xC5\x82\r\n"},
        {"UTF-16 LE stays LE", "\xFF\xFE" + utf16le(u"\u0142\n"),
         "\xFF\xFE" + utf16le(u"\u0142\r\n")},
        {"UTF-16 BE becomes LE", "\xFE\xFF" + utf16be(u"a\rb\n"),
         "\xFF\xFE" + utf16le(u"a\r\nb\r\n")},
    };
    for (const Case& c : cases) {
        auto out = scriptBytesForSigning(c.in);
        // An assertion that ends the test is needed here, because the next line reads the value,
        // which a failed result does not have.
        ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message();
        EXPECT_EQ(*out, c.out) << c.name;
    }
    // Windows-1252 text without a mark: what it says depends on the machine.
    auto ansi = scriptBytesForSigning("Write-Host 'caf\xE9'\n");
    ASSERT_FALSE(ansi.ok());
    EXPECT_EQ(ansi.error().message(),
              "it holds text that is neither ASCII nor UTF-8 and has no byte-order mark (saved in "
              "an ANSI code page), which Windows reads differently on each machine: save it as "
              "UTF-8 with a byte-order mark");
    // Three bytes, the mark and half a unit, so the length check fails before anything is
    // converted.
    EXPECT_FALSE(scriptBytesForSigning("\xFF\xFE\x41").ok());  // odd UTF-16
}

TEST(SplitSignedScript, DigestsTheTextAsUtf16UpToTheBlock) {
    // The leading CRLF is part of the block, so no expected digested text ends with a line end.
    const std::string block =
        "\r\n# SIG # Begin signature block\r\n# QUJD\r\n# REVG\r\n# SIG # End signature block\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string digested;
    };
    // A mark in the input must show up as U+FEFF at the start of the digested text, and the
    // non-BMP case must give the surrogate pair D83D DE00.
    const Case cases[] = {
        {"ASCII", "a\r\nb" + block, utf16le(u"a\r\nb")},
        {"UTF-8 mark as U+FEFF", "\xEF\xBB\xBF\xC5\x82" + block, utf16le(u"\uFEFF\u0142")},
        {"UTF-16 LE",
         "\xFF\xFE" + utf16le(u"\u0142") +
             utf16le(
                 u"\r\n# SIG # Begin signature block\r\n# QUJD\r\n# SIG # End signature block\r\n"),
         utf16le(u"\uFEFF\u0142")},
        {"non-BMP", "\xEF\xBB\xBF\xF0\x9F\x98\x80" + block, utf16le(u"\uFEFF\U0001F600")},
    };
    for (const Case& c : cases) {
        auto split = splitSignedScript(c.bytes);
        ASSERT_TRUE(split.ok()) << c.name << ": " << split.error().message();
        EXPECT_TRUE(split->hasBlock) << c.name;
        EXPECT_EQ(split->digested, c.digested) << c.name;
        // Every case in the table is either ASCII or has a mark, so the flag must stay false.
        EXPECT_FALSE(split->nonAsciiWithoutMark) << c.name;
    }
    auto split = splitSignedScript("a" + block);
    ASSERT_TRUE(split.ok());
    // Two lines of base64 are joined without their prefixes or line ends.
    EXPECT_EQ(split->block, "QUJDREVG");
    auto plain = splitSignedScript("a\r\n");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->hasBlock);
    // The flag is set even though these first bytes are a whole UTF-8 sequence and the text is
    // therefore decoded as UTF-8.
    EXPECT_TRUE(splitSignedScript("\xC5\x82" + block)->nonAsciiWithoutMark);
    // A block must be the file's end, of its form.
    EXPECT_EQ(splitSignedScript("a" + block + "Write-Host x").error().message(),
              "the signature block is not the end of the file");
    // The begin and end lines are in order here; only the base64 line lacks its "# ", so the error
    // comes from the loop over the lines.
    EXPECT_EQ(splitSignedScript("a\r\n# SIG # Begin signature block\r\nQUJD\r\n# SIG # End "
                                "signature block\r\n")
                  .error()
                  .message(),
              "the signature block has a line not of its form");
}

}  // namespace
}  // namespace veskalpkg::signing
