/*
 * Runs the copying of lifecycle scripts on real files in a temporary folder, and compares the hook
 * lines that call a script as exact text. The plan of the copy test gets only the folders and
 * script lists that the copying needs.
 */
#include "chocolatey/lifecycle_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/testutil.h"
#include "util/unicode.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::TempDir;

// The lifecycle scripts are packed beside the hooks, bytes unchanged (a
// signature block and a byte-order mark included); nothing else of scripts is.
TEST(PackLifecycleScriptsTest, CopiesEachScriptUnchangedIntoTools) {
    TempDir dir;
    const std::string bom(kUtf8ByteOrderMark);
    testing::writeFile(dir / "scripts/preinstall-2.ps1", "two\r\n");
    testing::writeFile(dir / "scripts/PreInstall-10.PS1", bom + "ten");
    testing::writeFile(dir / "scripts/postinstall.ps1", "# SIG # Begin signature block\r\n");
    // This file is in neither list of the plan, so it must stay behind: the lists decide what is
    // copied, not the contents of the folder.
    testing::writeFile(dir / "scripts/postinstall.txt", "not a script");
    project::BuildPlan plan;
    plan.paths.scripts = dir / "scripts";
    plan.paths.tools = dir / "tools";
    plan.scripts.preinstall = {"PreInstall-10.PS1", "preinstall-2.ps1"};
    plan.scripts.postinstall = {"postinstall.ps1"};
    testing::makeDirs(plan.paths.tools);

    ASSERT_TRUE(packLifecycleScripts(plan));
    EXPECT_EQ(testing::readFile(dir / "tools/PreInstall-10.PS1"), bom + "ten");
    EXPECT_EQ(testing::readFile(dir / "tools/preinstall-2.ps1"), "two\r\n");
    EXPECT_EQ(testing::readFile(dir / "tools/postinstall.ps1"),
              "# SIG # Begin signature block\r\n");
    // Comparing the whole folder also catches a stray copy. Capitals precede small letters in byte
    // order, so PreInstall-10.PS1 stands first.
    EXPECT_EQ(
        testing::entryNames(dir / "tools"),
        (std::vector<std::string>{"PreInstall-10.PS1", "postinstall.ps1", "preinstall-2.ps1"}));
}

TEST(ScriptCallTest, NamesTheScriptOnACommentLineAndQuotesItForTheCall) {
    // The comment line carries the name raw. In the call the quote of O'Neil is doubled, and $x
    // stays literal because PowerShell expands nothing between single quotes.
    EXPECT_EQ(scriptCall("Post-install", "Invoke-PostinstallScript", "postinstall-O'Neil $x.ps1"),
              "\n# Post-install script: postinstall-O'Neil $x.ps1\n"
              "Invoke-PostinstallScript 'postinstall-O''Neil $x.ps1'\n");
}

}  // namespace
}  // namespace veskalpkg::chocolatey
