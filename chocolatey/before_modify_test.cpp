#include "chocolatey/before_modify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/testutil.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::golden;
using testing::TempDir;

TEST(BeforeModifyTest, RunsEachScriptByNameInTheOrderGiven) {
    EXPECT_EQ(beforeModifyScriptText({"PreInstall-10.PS1", "preinstall-2 O'Neil.ps1"}),
              golden("before-modify-hook.ps1"));
}

class IncludePreinstallScriptsTest : public ::testing::Test {
  protected:
    std::string hookPath() const { return dir_ / "tools/chocolateyBeforeModify.ps1"; }
    TempDir dir_;
};

TEST_F(IncludePreinstallScriptsTest, WritesTheHookWithTheLineEndsAsked) {
    const std::vector<std::string> names = {"PreInstall-10.PS1", "preinstall-2 O'Neil.ps1"};
    ASSERT_TRUE(includePreinstallScripts(dir_.path(), names, powershell::LineEnds::lf));
    EXPECT_EQ(testing::readFile(hookPath()), golden("before-modify-hook.ps1"));

    ASSERT_TRUE(includePreinstallScripts(dir_.path(), names, powershell::LineEnds::crlf));
    std::string crlf;
    for (const char c : golden("before-modify-hook.ps1")) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(testing::readFile(hookPath()), crlf);
}

TEST_F(IncludePreinstallScriptsTest, ANonAsciiNameMarksTheHookAsUtf8) {
    ASSERT_TRUE(
        includePreinstallScripts(dir_.path(), {"preinstall-\u0142.ps1"}, powershell::LineEnds::lf));
    EXPECT_EQ(testing::readFile(hookPath()),
              std::string(kUtf8ByteOrderMark) + beforeModifyScriptText({"preinstall-\u0142.ps1"}));
}

TEST_F(IncludePreinstallScriptsTest, CreatesNothingWithoutPreinstallScripts) {
    ASSERT_TRUE(includePreinstallScripts(dir_.path(), {}, powershell::LineEnds::lf));
    EXPECT_FALSE(testing::fileExists(dir_ / "tools"));
}

TEST_F(IncludePreinstallScriptsTest, LeavesAnEarlierHookAloneWithoutScripts) {
    testing::writeFile(hookPath(), "left by an earlier build");
    ASSERT_TRUE(includePreinstallScripts(dir_.path(), {}, powershell::LineEnds::lf));
    EXPECT_EQ(testing::readFile(hookPath()), "left by an earlier build");
}

TEST_F(IncludePreinstallScriptsTest, ToolsThatCannotBeCreatedIsReported) {
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const Result<void> r =
        includePreinstallScripts(dir_.path(), {"preinstall.ps1"}, powershell::LineEnds::lf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "failed to create tools directory: " +
                  platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
