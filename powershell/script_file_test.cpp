/*
 * Checks the exact bytes of generated scripts: when the mark is added and what becomes of line
 * feeds.
 */
#include "powershell/script_file.h"

#include <gtest/gtest.h>

namespace veskalpkg::powershell {
namespace {

TEST(ScriptFileTest, OnlyScriptsWithNonAsciiBytesGetAByteOrderMark) {
    EXPECT_EQ(scriptFileBytes("Write-Host 'x'\n"), "Write-Host 'x'\n");
    EXPECT_EQ(scriptFileBytes(""), "");
    EXPECT_EQ(scriptFileBytes("$l = 'D:\\\u0142'\n"), "\xEF\xBB\xBF$l = 'D:\\\u0142'\n");
    // A lone 0x80 is not valid UTF-8, yet it still brings the mark.
    EXPECT_EQ(scriptFileBytes("\x80"), "\xEF\xBB\xBF\x80");
}

TEST(ScriptFileTest, ScriptsToBeSignedEndTheirLinesWithCrLf) {
    // The empty line gets its own CRLF, and the unended last line gains none.
    EXPECT_EQ(scriptFileBytes("a\nb\n\nc", LineEnds::crlf), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(scriptFileBytes("\u0142\n", LineEnds::crlf), "\xEF\xBB\xBF\u0142\r\n");
    EXPECT_EQ(scriptFileBytes("a\nb\n", LineEnds::lf), "a\nb\n");
}

}  // namespace
}  // namespace veskalpkg::powershell
