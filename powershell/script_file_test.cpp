#include "powershell/script_file.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace veskalpkg::powershell {
namespace {

TEST(ScriptFileTest, OnlyScriptsWithNonAsciiBytesGetAByteOrderMark) {
    EXPECT_EQ(scriptFileBytes("Write-Host 'x'\n"), "Write-Host 'x'\n");
    EXPECT_EQ(scriptFileBytes(""), "");
    EXPECT_EQ(scriptFileBytes("$l = 'D:\\\u0142'\n"), "\xEF\xBB\xBF$l = 'D:\\\u0142'\n");
    EXPECT_EQ(scriptFileBytes("\x80"), "\xEF\xBB\xBF\x80");
}

TEST(ScriptFileTest, ReadsLifecycleScriptBytes) {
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

}  // namespace
}  // namespace veskalpkg::powershell
