#include "chocolatey/install_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/testutil.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::golden;
using testing::TempDir;

const std::string kBom = "\xEF\xBB\xBF";

project::BuildInfo buildInfo(std::string installLocation, std::string postInstallAction = "") {
    project::BuildInfo bi;
    bi.InstallLocation = std::move(installLocation);
    bi.PostInstallAction = std::move(postInstallAction);
    bi.Product = {"com.acme.tool", "1.0.0", "Tool", "Acme", ""};
    return bi;
}

// A plan of that description in `mode`; in installer mode it runs payload/setup.exe.
project::BuildPlan planFor(const project::BuildInfo& bi, InstallMode mode,
                           std::vector<std::string> postinstall = {}, const std::string& dir = "") {
    project::BuildPlan plan;
    plan.description = bi;
    plan.mode = mode;
    if (mode == InstallMode::installer)
        plan.installer = project::Installer{"setup.exe", false, bi.SilentArgs};
    plan.scripts.postinstall = std::move(postinstall);
    plan.paths.projectDir = dir;
    plan.paths.tools = joinPath({dir, "tools"});
    plan.scriptSigning = project::scriptCertificate(bi);
    return plan;
}

// The text of a golden hook, without the byte-order mark its file may carry.
std::string hookText(std::string_view name) {
    std::string text = golden(name);
    if (startsWith(text, kBom)) text.erase(0, kBom.size());
    return text;
}

// The golden copy-mode hook (for C:/Program Files/Acme) with another location line.
std::string copyHookText(const std::string& quotedLocation) {
    std::string text = hookText("copy-hook.ps1");
    const std::string line = "$installLocation = 'C:\\Program Files\\Acme\\'\n";
    text.replace(text.find(line), line.size(), "$installLocation = '" + quotedLocation + "'\n");
    return text;
}

TEST(InstallScriptTest, EachModeWritesItsWholeHook) {
    struct Case {
        InstallMode mode;
        std::string installLocation;
        const char* golden;
    };
    const std::vector<Case> cases = {
        {InstallMode::scriptOnly, "", "script-only-hook.ps1"},
        {InstallMode::installer, "", "installer-hook.ps1"},
        {InstallMode::copy, "C:/Program Files/Acme", "copy-hook.ps1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(writeHooks(planFor(buildInfo(c.installLocation), c.mode, {}, dir.path())))
            << c.golden;
        EXPECT_EQ(testing::readFile(dir / "tools/chocolateyInstall.ps1"), golden(c.golden))
            << c.golden;
    }
}

// The build chose the installer: the hook runs that file by its path, quoted,
// with the defaults of its kind unless the project names its own arguments.
TEST(InstallScriptTest, TheHookRunsTheChosenInstaller) {
    project::BuildPlan plan = planFor(buildInfo(""), InstallMode::installer);
    plan.installer = project::Installer{"sub/O'Neil setup.msi", true, ""};
    std::string want = hookText("installer-hook.ps1");
    const auto replace = [&](const std::string& from, const std::string& to) {
        ASSERT_NE(want.find(from), std::string::npos) << from;
        want.replace(want.find(from), from.size(), to);
    };
    replace("'..\\payload\\setup.exe'", "'..\\payload\\sub\\O''Neil setup.msi'");
    replace("fileType            = 'exe'", "fileType            = 'msi'");
    replace("silentArgs          = '/S'", "silentArgs          = '/qn /norestart'");
    EXPECT_EQ(installScriptText(plan), want);
}

TEST(InstallScriptTest, InstallLocationIsNormalisedAndQuotedForPowerShell) {
    struct Case {
        std::string installLocation;
        std::string quoted;  // as it stands between the hook's single quotes
    };
    const std::vector<Case> cases = {
        {"C:/Program Files/Acme", R"(C:\Program Files\Acme\)"},
        {R"(C:\Program Files\Acme\)", R"(C:\Program Files\Acme\)"},
        {"D:/mixed\\slashes/", R"(D:\mixed\slashes\)"},
        {"\\", "\\"},
        {"/", "\\"},
        {"", "\\"},
        {" E:\\spaced ", " E:\\spaced \\"},  // taken as written, untrimmed
        {R"(D:\Apps\O'Neil)", R"(D:\Apps\O''Neil\)"},
        {"''", R"(''''\)"},
        // PowerShell closes a single-quoted string at typographic quotes too.
        {"D:\\Apps\\O\u2019Neil", "D:\\Apps\\O\u2019\u2019Neil\\"},
        {"\u2018\u201A\u201B", "\u2018\u2018\u201A\u201A\u201B\u201B\\"},
        {"D:\\caf\u00E9\u2014x", "D:\\caf\u00E9\u2014x\\"},  // other characters stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installScriptText(planFor(buildInfo(c.installLocation), InstallMode::copy)),
                  copyHookText(c.quoted))
            << c.installLocation;
    }
}

TEST(InstallScriptTest, NormalizeInstallLocationKeepsQuotesForTheCaller) {
    EXPECT_EQ(normalizeInstallLocation("D:/Apps/O'Neil"), R"(D:\Apps\O'Neil\)");
}

TEST(InstallScriptTest, PostInstallActionMatchesOnlyExactWordsInAnyCase) {
    struct Case {
        std::string action;
        std::string added;
    };
    const std::string logout = "\nshutdown /l\n";
    // A restart goes through the exit code: Chocolatey never restarts the machine.
    const std::string restart = "\n$env:ChocolateyExitCode = 1641\n";
    const std::vector<Case> cases = {
        {"logout", logout},   {"LogOut", logout},   {"LOGOUT", logout},
        {"restart", restart}, {"Restart", restart}, {"RESTART", restart},
        {"reboot", ""},       {"none", ""},         {"", ""},
        {" restart", ""},     {"restart ", ""},     {"logoff", ""},
        {"restart\n", ""},    {"log out", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installScriptText(planFor(buildInfo("", c.action), InstallMode::scriptOnly)),
                  hookText("script-only-hook.ps1") + c.added)
            << quote(c.action);
    }
}

// The post-install scripts are packed beside the hook and run by name, in the
// order given, after the installer; the restart comes last.
TEST(InstallScriptTest, ScriptsRunByNameAfterTheInstallerAndBeforeTheAction) {
    EXPECT_EQ(installScriptText(planFor(buildInfo("", "restart"), InstallMode::installer,
                                        {"PostInstall-A.ps1", "postinstall-b.ps1"})),
              golden("installer-hook-with-scripts.ps1"));
}

TEST(InstallScriptTest, SilentArgumentsOfTheProjectReplaceTheDefaults) {
    project::BuildInfo bi = buildInfo("");
    bi.SilentArgs = "/VERYSILENT /DIR='C:\\x' \u2019";
    std::string want = hookText("installer-hook.ps1");
    const std::string line = "    silentArgs          = '/S'\n";
    want.replace(want.find(line), line.size(),
                 "    silentArgs          = '/VERYSILENT /DIR=''C:\\x'' \u2019\u2019'\n");
    EXPECT_EQ(installScriptText(planFor(bi, InstallMode::installer)), want);
}

class WriteHooksTest : public ::testing::Test {
  protected:
    std::string hookPath(const std::string& name = "chocolateyInstall.ps1") const {
        return dir_ / ("tools/" + name);
    }
    project::BuildPlan plan(const project::BuildInfo& bi, InstallMode mode,
                            std::vector<std::string> postinstall = {}) const {
        return planFor(bi, mode, std::move(postinstall), dir_.path());
    }
    TempDir dir_;
};

TEST_F(WriteHooksTest, ReplacesAnEarlierHookAndCreatesToolsWhenMissing) {
    // An earlier, longer hook is replaced, not overwritten in part.
    testing::writeFile(hookPath(), std::string(4096, 'x'));
    ASSERT_TRUE(writeHooks(plan(buildInfo("C:/Program Files/Acme"), InstallMode::copy)));
    EXPECT_EQ(testing::readFile(hookPath()), golden("copy-hook.ps1"));

    TempDir fresh;
    ASSERT_TRUE(writeHooks(planFor(buildInfo(""), InstallMode::installer, {}, fresh.path())));
    EXPECT_EQ(testing::readFile(fresh / "tools/chocolateyInstall.ps1"),
              golden("installer-hook.ps1"));
}

// Windows PowerShell reads an unmarked file in the ANSI code page: a hook that
// holds anything but ASCII is marked as UTF-8. A hook that is going to be signed
// ends its lines with CRLF, as Windows PowerShell 5.1 digests them.
TEST_F(WriteHooksTest, MarksNonAsciiHooksAndEndsSignedHooksWithCrLf) {
    struct Case {
        const char* name;
        std::string location;  // empty: installer mode
        std::vector<std::string> scripts;
        std::string thumbprint;
        bool marked;
        bool crlf;
    };
    const std::vector<Case> cases = {
        {"ASCII location", "C:\\Apps", {}, "", false, false},
        {"non-ASCII location", "D:\\\u0141\u00F3d\u017A\\\u0442", {}, "", true, false},
        {"non-ASCII script name", "", {"postinstall-\u0142.ps1"}, "", true, false},
        {"signed", "C:\\Apps", {"postinstall.ps1"}, "0123", false, true},
        {"signed, non-ASCII", "D:\\\u0142", {}, "0123", true, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        project::BuildInfo bi = buildInfo(c.location);
        bi.SigningThumbprint = c.thumbprint;
        const project::BuildPlan p =
            planFor(bi, c.location.empty() ? InstallMode::installer : InstallMode::copy, c.scripts,
                    dir.path());
        ASSERT_TRUE(writeHooks(p)) << c.name;
        std::string want = installScriptText(p);
        if (c.crlf) {
            for (size_t at = want.find('\n'); at != std::string::npos;
                 at = want.find('\n', at + 2)) {
                want.insert(at, 1, '\r');
            }
        }
        EXPECT_EQ(testing::readFile(dir / "tools/chocolateyInstall.ps1"),
                  (c.marked ? kBom : "") + want)
            << c.name;
    }
}

// Only a copy leaves files behind that the package itself must remove; only
// pre-install scripts need the before-modify hook.
TEST_F(WriteHooksTest, EachHookOnlyWhereThePackageNeedsIt) {
    ASSERT_TRUE(writeHooks(plan(buildInfo("C:/Program Files/Acme"), InstallMode::copy)));
    EXPECT_EQ(testing::readFile(hookPath("chocolateyUninstall.ps1")),
              golden("copy-uninstall-hook.ps1"));
    EXPECT_FALSE(testing::fileExists(hookPath("chocolateyBeforeModify.ps1")));
    for (const InstallMode mode : {InstallMode::installer, InstallMode::scriptOnly}) {
        TempDir dir;
        project::BuildPlan p = planFor(buildInfo(""), mode, {}, dir.path());
        p.scripts.preinstall = {"PreInstall-10.PS1", "preinstall-2 O'Neil.ps1"};
        ASSERT_TRUE(writeHooks(p));
        EXPECT_FALSE(testing::fileExists(dir / "tools/chocolateyUninstall.ps1"));
        EXPECT_EQ(testing::readFile(dir / "tools/chocolateyBeforeModify.ps1"),
                  golden("before-modify-hook.ps1"));
    }
}

TEST_F(WriteHooksTest, ToolsThatCannotBeCreatedIsReturnedUnchanged) {
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const auto r = writeHooks(plan(buildInfo(""), InstallMode::scriptOnly));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
