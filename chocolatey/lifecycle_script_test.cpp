#include "chocolatey/lifecycle_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/captured_log.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::TempDir;

class LifecycleScriptsTest : public ::testing::Test {
  protected:
    void writeScript(const std::string& name, const std::string& bytes) const {
        testing::writeFile(dir_ / ("scripts/" + name), bytes);
    }
    std::string failure() const {
        const auto r = checkLifecycleScripts(dir_.path());
        return r ? std::string("no error") : r.error().message();
    }
    TempDir dir_;
};

TEST_F(LifecycleScriptsTest, FindsBothKindsInByteOrderAndPacksThemUnchanged) {
    const std::string bom(kUtf8ByteOrderMark);
    writeScript("preinstall-2.ps1", "two\r\n");
    writeScript("PreInstall-10.PS1", bom + "ten");
    writeScript("postinstall.ps1", "# SIG # Begin signature block\r\n");
    writeScript("postinstall.txt", "not a script");
    testing::makeDirs(dir_ / "scripts/postinstall-dir.ps1");
    testing::CapturedLog log;
    const auto found = checkLifecycleScripts(dir_.path());
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(found->preinstall, (std::vector<std::string>{"PreInstall-10.PS1", "preinstall-2.ps1"}));
    EXPECT_EQ(found->postinstall, std::vector<std::string>{"postinstall.ps1"});
    EXPECT_EQ(log.text, "");

    ASSERT_TRUE(packLifecycleScripts(dir_.path(), *found));
    EXPECT_EQ(testing::readFile(dir_ / "tools/PreInstall-10.PS1"), bom + "ten");
    EXPECT_EQ(testing::readFile(dir_ / "tools/preinstall-2.ps1"), "two\r\n");
    EXPECT_EQ(testing::readFile(dir_ / "tools/postinstall.ps1"), "# SIG # Begin signature block\r\n");
    EXPECT_FALSE(testing::fileExists(dir_ / "tools/postinstall.txt"));
}

TEST_F(LifecycleScriptsTest, NoScriptsPackNothing) {
    const auto found = checkLifecycleScripts(dir_.path());
    ASSERT_TRUE(found.ok()) << found.error().message();
    ASSERT_TRUE(packLifecycleScripts(dir_.path(), *found));
    EXPECT_FALSE(testing::fileExists(dir_ / "tools"));
}

// Windows PowerShell reads a script without a byte-order mark in the machine's
// ANSI code page: only non-ASCII text without a mark reads differently there.
TEST_F(LifecycleScriptsTest, WarnsAboutNonAsciiTextWithoutAByteOrderMark) {
    struct Case {
        const char* name;
        std::string bytes;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"ASCII", "Write-Host 'x'\n", false},
        {"UTF-8 with a mark", std::string(kUtf8ByteOrderMark) + "Write-Host '\u0142'\n", false},
        {"UTF-16 with a mark", std::string("\xFF\xFEW\0\x42\x01", 6), false},
        {"UTF-8 without a mark", "Write-Host '\u0142'\n", true},
        {"code page 1250", "Write-Host '\xB3'\n", true},
        {"far into a long script", std::string(200000, '#') + "\n\u0142", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testing::writeFile(dir / "scripts/postinstall.ps1", c.bytes);
        testing::CapturedLog log;
        ASSERT_TRUE(checkLifecycleScripts(dir.path()).ok()) << c.name;
        EXPECT_EQ(log.text, c.warned ? "\033[33mWarning: postinstall.ps1 holds non-ASCII text "
                                       "without a byte-order mark, so Windows PowerShell reads "
                                       "it in the machine's ANSI code page: save it as UTF-8 "
                                       "with a byte-order mark\033[0m\n"
                                     : "")
            << c.name;
    }
}

// Both kinds are packed into one folder and run by their names.
TEST_F(LifecycleScriptsTest, RefusesNamesTheHooksOrAWindowsFolderCannotCarry) {
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"preinstall-[1].ps1"},
         "refusing the script \"preinstall-[1].ps1\": its name holds a wildcard character ([ ] * "
         "? or `), so Windows PowerShell cannot run it by its path"},
        {{"postinstall-`x.ps1"},
         "refusing the script \"postinstall-`x.ps1\": its name holds a wildcard character ([ ] * "
         "? or `), so Windows PowerShell cannot run it by its path"},
    };
#ifndef _WIN32
    // File names that only POSIX systems can hold: a Windows folder keeps only
    // one of two names that differ in letter case.
    const std::vector<Case> posixCases = {
        {{"preinstall-A.ps1", "PREINSTALL-a.ps1"},
         "refusing the scripts \"PREINSTALL-a.ps1\" and \"preinstall-A.ps1\": their names differ "
         "only in letter case, and the package holds both in one folder, where Windows takes "
         "them for one file"},
        {{"preinstall-\u0141.ps1", "PostInstall.ps1", "preinstall-\u0142.ps1"},
         "refusing the scripts \"preinstall-\u0141.ps1\" and \"preinstall-\u0142.ps1\": their "
         "names differ only in letter case, and the package holds both in one folder, where "
         "Windows takes them for one file"},
        {{"postinstall\nStart-Process calc\n#.ps1"},
         "refusing the script \"postinstall\\nStart-Process calc\\n#.ps1\": its name holds a line "
         "break, which would end its comment line in the hook and run the rest of the name as "
         "code"},
        {{"preinstall-*.ps1"},
         "refusing the script \"preinstall-*.ps1\": Windows cannot hold \"*\" in a file name"},
        {{"postinstall\tx.ps1"},
         "refusing the script \"postinstall\\tx.ps1\": Windows cannot hold a control character in "
         "a file name"},
    };
#else
    const std::vector<Case> posixCases;
#endif
    for (const auto* table : {&cases, &posixCases}) {
        for (const Case& c : *table) {
            TempDir dir;
            for (const std::string& name : c.names) {
                testing::writeFile(dir / ("scripts/" + name), "x\n");
            }
            const auto r = checkLifecycleScripts(dir.path());
            ASSERT_FALSE(r.ok()) << "not refused: " << c.message;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST_F(LifecycleScriptsTest, AnUnreadableScriptFailsTheCheck) {
    writeScript("postinstall-a.ps1", "a\n");
    writeScript("postinstall-b.ps1", "secret\n");
    const std::string locked = dir_ / "scripts/postinstall-b.ps1";
    testing::UnreadableFile unreadable(locked);
    if (!unreadable.skipReason().empty()) GTEST_SKIP() << unreadable.skipReason();
    EXPECT_EQ(failure(),
              "failed to read postinstall-b.ps1: " + platform::readFile(locked).error().message());
}

TEST(ScriptCallTest, NamesTheScriptOnACommentLineAndQuotesItForTheCall) {
    EXPECT_EQ(scriptCall("Post-install", "Invoke-PostinstallScript", "postinstall-O'Neil $x.ps1"),
              "\n# Post-install script: postinstall-O'Neil $x.ps1\n"
              "Invoke-PostinstallScript 'postinstall-O''Neil $x.ps1'\n");
}

}  // namespace
}  // namespace veskalpkg::chocolatey
