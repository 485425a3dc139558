#include "chocolatey/before_modify.h"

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

// "# " and 32 times U+2500.
const std::string kRule = "# ────────────────────────────────\n";

// The rule lines are not ASCII, so the hook file is marked as UTF-8.
const std::string kBom = "\xEF\xBB\xBF";

constexpr char kHead[] =
    "$ErrorActionPreference = 'Stop'\n"
    "Write-Verbose 'Running chocolateyBeforeModify.ps1'\n"
    "\n";

TEST(BeforeModifyTest, RuleLineIs99Bytes) { EXPECT_EQ(kRule.size(), 99u); }

TEST(BeforeModifyTest, FramesEachScriptAndEndsItsLastLineOnce) {
    const std::vector<LifecycleScript> scripts = {
        {"PreInstall-10.PS1", "\xEF\xBB\xBFWrite-Host 'bom'\n"},
        {"preinstall-2.ps1", "Write-Host 'no final line feed'"},
        {"preinstall-empty.ps1", ""},
        {"preinstall-crlf.ps1", "Write-Host 'one'\r\nWrite-Host 'two'\r\n"},
        {"preinstall-lone-cr.ps1", "Write-Host 'cr'\r"},
    };
    EXPECT_EQ(beforeModifyScriptText(scripts), kHead + kRule +
                                                   "# Contents of PreInstall-10.PS1\n"
                                                   "Write-Host 'bom'\n" +
                                                   kRule + "\n" + kRule +
                                                   "# Contents of preinstall-2.ps1\n"
                                                   "Write-Host 'no final line feed'\n" +
                                                   kRule + "\n" + kRule +
                                                   "# Contents of preinstall-empty.ps1\n" + kRule +
                                                   "\n" + kRule +
                                                   "# Contents of preinstall-crlf.ps1\n"
                                                   "Write-Host 'one'\r\nWrite-Host 'two'\r\n" +
                                                   kRule + "\n" + kRule +
                                                   "# Contents of preinstall-lone-cr.ps1\n"
                                                   "Write-Host 'cr'\r\n" +
                                                   kRule + "\n");
}

class IncludePreinstallScriptsTest : public ::testing::Test {
  protected:
    std::string hookPath() const { return dir_ / "tools/chocolateyBeforeModify.ps1"; }
    void writeScript(const std::string& name, const std::string& bytes) const {
        testing::writeFile(dir_ / ("scripts/" + name), bytes);
    }
    TempDir dir_;
};

TEST_F(IncludePreinstallScriptsTest, WritesTheScriptsInByteOrder) {
    writeScript("preinstall-2.ps1", "two\n");
    writeScript("PreInstall-10.PS1", "ten");
    const Result<void> included = includePreinstallScripts(dir_.path());
    ASSERT_TRUE(included.ok()) << included.error().message();
    EXPECT_EQ(testing::readFile(hookPath()),
              kBom + kHead + kRule + "# Contents of PreInstall-10.PS1\nten\n" + kRule + "\n" +
                  kRule + "# Contents of preinstall-2.ps1\ntwo\n" + kRule + "\n");
}

TEST_F(IncludePreinstallScriptsTest, IncludesNamesThatDifferOnlyInCase) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#endif
    writeScript("preinstall.ps1", "lower\n");
    writeScript("PREINSTALL.PS1", "upper\n");
    const Result<void> included = includePreinstallScripts(dir_.path());
    ASSERT_TRUE(included.ok()) << included.error().message();
    EXPECT_EQ(testing::readFile(hookPath()),
              kBom + kHead + kRule + "# Contents of PREINSTALL.PS1\nupper\n" + kRule + "\n" +
                  kRule + "# Contents of preinstall.ps1\nlower\n" + kRule + "\n");
}

// A script saved in an ANSI code page reads right only from an unmarked file
// read in that code page: the hook stays unmarked, and the build says why.
TEST_F(IncludePreinstallScriptsTest, AnAnsiScriptKeepsTheHookUnmarkedWithAWarning) {
    writeScript("preinstall-cp1250.ps1", "Write-Host '\xB3'\n");
    testing::CapturedLog log;
    ASSERT_TRUE(includePreinstallScripts(dir_.path()));
    EXPECT_EQ(testing::readFile(hookPath()), kHead + kRule +
                                                 "# Contents of preinstall-cp1250.ps1\n"
                                                 "Write-Host '\xB3'\n" +
                                                 kRule + "\n");
    EXPECT_EQ(log.text,
              "\033[33mWarning: preinstall-cp1250.ps1 is not valid UTF-8, so "
              "chocolateyBeforeModify.ps1 is written without a byte-order mark and Windows "
              "PowerShell reads it in the machine's ANSI code page\033[0m\n");
}

TEST_F(IncludePreinstallScriptsTest, ANameWithALineBreakIsRefusedBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold line breaks";
#endif
    const std::string name = "preinstall\nStart-Process calc\n#.ps1";
    writeScript("preinstall-a.ps1", "a\n");
    writeScript(name, "b\n");
    const auto r = includePreinstallScripts(dir_.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "refusing the script " + quote(name) +
                  ": its name holds a line break, which would end its comment line in "
                  "chocolateyBeforeModify.ps1 and run the rest of the name as code");
    EXPECT_FALSE(testing::fileExists(hookPath()));
}

TEST_F(IncludePreinstallScriptsTest, CreatesNothingWithoutPreinstallScripts) {
    const Result<void> withoutFolder = includePreinstallScripts(dir_.path());
    EXPECT_TRUE(withoutFolder.ok()) << withoutFolder.error().message();
    writeScript("preinstall", "no extension");
    writeScript("preinstall.ps1.txt", "wrong extension");
    writeScript("postinstall.ps1", "the other hook");
    writeScript("my-preinstall.ps1", "prefix not at the start");
    testing::makeDirs(dir_ / "scripts/preinstall.ps1");
    testing::makeDirs(dir_ / "scripts/sub");
    writeScript("sub/preinstall.ps1", "subfolders are not searched");
    const Result<void> withoutScripts = includePreinstallScripts(dir_.path());
    EXPECT_TRUE(withoutScripts.ok()) << withoutScripts.error().message();
    EXPECT_FALSE(testing::fileExists(dir_ / "tools"));
}

TEST_F(IncludePreinstallScriptsTest, LeavesAnEarlierHookAloneWithoutScripts) {
    testing::writeFile(hookPath(), "left by an earlier build");
    const Result<void> included = includePreinstallScripts(dir_.path());
    EXPECT_TRUE(included.ok()) << included.error().message();
    EXPECT_EQ(testing::readFile(hookPath()), "left by an earlier build");
}

TEST_F(IncludePreinstallScriptsTest, UnreadableScriptFailsBeforeAnythingIsWritten) {
    testing::writeFile(hookPath(), "left by an earlier build");
    writeScript("preinstall-a.ps1", "a\n");
    writeScript("preinstall-b.ps1", "b\n");
    writeScript("preinstall-c.ps1", "c\n");
    const std::string locked = dir_ / "scripts/preinstall-b.ps1";
    testing::UnreadableFile unreadable(locked);
    if (!unreadable.skipReason().empty()) GTEST_SKIP() << unreadable.skipReason();

    const Result<void> r = includePreinstallScripts(dir_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "failed to read preinstall-b.ps1: " + platform::readFile(locked).error().message());
    EXPECT_EQ(testing::readFile(hookPath()), "left by an earlier build");
}

TEST_F(IncludePreinstallScriptsTest, ToolsThatCannotBeCreatedIsReported) {
    writeScript("preinstall.ps1", "x\n");
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const Result<void> r = includePreinstallScripts(dir_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "failed to create tools directory: " +
                  platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
