#include "chocolatey/install_script.h"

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

const std::string kBom = "\xEF\xBB\xBF";

project::BuildInfo buildInfo(std::string installLocation, std::string postInstallAction = "") {
    project::BuildInfo bi;
    bi.InstallLocation = std::move(installLocation);
    bi.PostInstallAction = std::move(postInstallAction);
    bi.Product = {"com.acme.tool", "1.0.0", "Tool", "Acme", ""};
    return bi;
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
        const char* name;
        bool installerPkg;
        bool hasPayload;
        std::string installLocation;
        const char* golden;
    };
    const std::vector<Case> cases = {
        {"no payload, installer flag ignored", true, false, "", "script-only-hook.ps1"},
        {"no payload, location ignored", false, false, "C:/Program Files/Acme",
         "script-only-hook.ps1"},
        {"installer", true, true, "", "installer-hook.ps1"},
        {"copy", false, true, "C:/Program Files/Acme", "copy-hook.ps1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(createChocolateyInstallScript(buildInfo(c.installLocation), dir.path(),
                                                  c.installerPkg, c.hasPayload, {}))
            << c.name;
        EXPECT_EQ(testing::readFile(dir / "tools/chocolateyInstall.ps1"), golden(c.golden))
            << c.name;
    }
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
        EXPECT_EQ(installScriptText(buildInfo(c.installLocation), InstallMode::copy, {}),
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
        EXPECT_EQ(installScriptText(buildInfo("", c.action), InstallMode::scriptOnly, {}),
                  hookText("script-only-hook.ps1") + c.added)
            << quote(c.action);
    }
}

// The post-install scripts are packed beside the hook and run by name, in the
// order given, after the installer; the restart comes last.
TEST(InstallScriptTest, ScriptsRunByNameAfterTheInstallerAndBeforeTheAction) {
    EXPECT_EQ(installScriptText(buildInfo("", "restart"), InstallMode::installer,
                                {"PostInstall-A.ps1", "postinstall-b.ps1"}),
              golden("installer-hook-with-scripts.ps1"));
}

TEST(InstallScriptTest, SilentArgumentsOfTheProjectReplaceTheDefaults) {
    project::BuildInfo bi = buildInfo("");
    bi.SilentArgs = "/VERYSILENT /DIR='C:\\x' \u2019";
    std::string want = hookText("installer-hook.ps1");
    const std::string line =
        "    silentArgs          = if ($installer.Extension -ieq '.msi') { '/qn /norestart' } "
        "else { '/S' }\n";
    want.replace(want.find(line), line.size(),
                 "    silentArgs          = '/VERYSILENT /DIR=''C:\\x'' \u2019\u2019'\n");
    EXPECT_EQ(installScriptText(bi, InstallMode::installer, {}), want);
}

class CreateInstallScriptTest : public ::testing::Test {
  protected:
    std::string hookPath() const { return dir_ / "tools/chocolateyInstall.ps1"; }
    TempDir dir_;
};

TEST_F(CreateInstallScriptTest, ReplacesAnEarlierHookAndCreatesToolsWhenMissing) {
    // An earlier, longer hook is replaced, not overwritten in part.
    testing::writeFile(hookPath(), std::string(4096, 'x'));
    ASSERT_TRUE(createChocolateyInstallScript(buildInfo("C:/Program Files/Acme"), dir_.path(),
                                              false, true, {}));
    EXPECT_EQ(testing::readFile(hookPath()), golden("copy-hook.ps1"));

    TempDir fresh;
    ASSERT_TRUE(createChocolateyInstallScript(buildInfo(""), fresh.path(), true, true, {}));
    EXPECT_EQ(testing::readFile(fresh / "tools/chocolateyInstall.ps1"),
              golden("installer-hook.ps1"));
}

// Windows PowerShell reads an unmarked file in the ANSI code page: a hook that
// holds anything but ASCII is marked as UTF-8. A hook that is going to be signed
// ends its lines with CRLF, as Windows PowerShell 5.1 digests them.
TEST_F(CreateInstallScriptTest, MarksNonAsciiHooksAndEndsSignedHooksWithCrLf) {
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
        ASSERT_TRUE(
            createChocolateyInstallScript(bi, dir.path(), c.location.empty(), true, c.scripts))
            << c.name;
        std::string want =
            installScriptText(bi, installModeFor(c.location.empty(), true), c.scripts);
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

// Only a copy leaves files behind that the package itself must remove.
TEST_F(CreateInstallScriptTest, OnlyACopyModePackageGetsAnUninstallHook) {
    const std::string hook = dir_ / "tools/chocolateyUninstall.ps1";
    ASSERT_TRUE(createChocolateyUninstallScript(buildInfo("C:/Program Files/Acme"), dir_.path(),
                                                false, true));
    EXPECT_EQ(testing::readFile(hook), golden("copy-uninstall-hook.ps1"));
    // Installer and script-only mode: one left by an earlier build goes.
    for (const bool installerPkg : {true, false}) {
        testing::writeFile(hook, "left by an earlier build");
        ASSERT_TRUE(createChocolateyUninstallScript(buildInfo(""), dir_.path(), installerPkg,
                                                    installerPkg));
        EXPECT_FALSE(testing::fileExists(hook));
    }
    ASSERT_TRUE(createChocolateyUninstallScript(buildInfo(""), dir_.path(), true, true));
    EXPECT_FALSE(testing::fileExists(hook));
}

TEST_F(CreateInstallScriptTest, ToolsThatCannotBeCreatedIsReturnedUnchanged) {
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const auto r = createChocolateyInstallScript(buildInfo(""), dir_.path(), false, false, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
