#include "chocolatey/install_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chocolatey/lifecycle_script.h"
#include "platform/fs.h"
#include "tests/captured_log.h"
#include "tests/golden.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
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
                                                  c.installerPkg, c.hasPayload))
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
        EXPECT_EQ(installScriptHead(buildInfo(c.installLocation), InstallMode::copy),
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
    const std::string restart = "\nshutdown /r /t 0\n";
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

TEST(InstallScriptTest, ActionComesBeforeTheAppendedScripts) {
    const std::vector<LifecycleScript> scripts = {
        {"PostInstall-A.ps1", "Write-Host 'a'\n"},
        {"postinstall-b.ps1", "Write-Host 'b'"},
    };
    EXPECT_EQ(installScriptText(buildInfo("", "restart"), InstallMode::scriptOnly, scripts),
              "$ErrorActionPreference = 'Stop'\n"
              "\n"
              "Write-Host 'No payload files found – script-only package.'\n"
              "\n"
              "shutdown /r /t 0\n"
              "\n"
              "# Post-install script: PostInstall-A.ps1\n"
              "Write-Host 'a'\n"
              "\n"
              "\n"
              "# Post-install script: postinstall-b.ps1\n"
              "Write-Host 'b'\n");
}

class CreateInstallScriptTest : public ::testing::Test {
  protected:
    std::string hookPath() const { return dir_ / "tools/chocolateyInstall.ps1"; }
    void writeScript(const std::string& name, const std::string& bytes) const {
        testing::writeFile(dir_ / ("scripts/" + name), bytes);
    }
    TempDir dir_;
};

TEST_F(CreateInstallScriptTest, AppendsPostInstallScriptsInNameOrderWithoutTheirByteOrderMarks) {
    // An earlier, longer hook is replaced, not overwritten in part.
    testing::writeFile(hookPath(), std::string(4096, 'x'));
    writeScript("postinstall-plain.ps1", "Write-Host 'plain'\n");
    writeScript("postinstall-nolf.ps1", "Write-Host 'no final line feed'");
    writeScript("postinstall-bom.ps1", kBom + "Write-Host 'bom'\r\n");
    writeScript("PostInstall-Z.PS1", "");
    writeScript("postinstall.txt", "not a script");
    writeScript("preinstall-1.ps1", "not a post-install script");
    testing::makeDirs(dir_ / "scripts/postinstall-dir.ps1");
    ASSERT_TRUE(createChocolateyInstallScript(buildInfo("", "logout"), dir_.path(), true, false));
    // The script-only line holds an en dash: the file is marked as UTF-8.
    EXPECT_EQ(testing::readFile(hookPath()), kBom +
                                                 "$ErrorActionPreference = 'Stop'\n"
                                                 "\n"
                                                 "Write-Host 'No payload files found – "
                                                 "script-only package.'\n"
                                                 "\n"
                                                 "shutdown /l\n"
                                                 "\n"
                                                 "# Post-install script: PostInstall-Z.PS1\n"
                                                 "\n"
                                                 "\n"
                                                 "# Post-install script: postinstall-bom.ps1\n"
                                                 "Write-Host 'bom'\r\n"
                                                 "\n"
                                                 "\n"
                                                 "# Post-install script: postinstall-nolf.ps1\n"
                                                 "Write-Host 'no final line feed'\n"
                                                 "\n"
                                                 "# Post-install script: postinstall-plain.ps1\n"
                                                 "Write-Host 'plain'\n"
                                                 "\n");
}

TEST_F(CreateInstallScriptTest, CreatesToolsWhenMissingAndNeedsNoScriptsFolder) {
    ASSERT_TRUE(createChocolateyInstallScript(buildInfo("C:/Program Files/Acme"), dir_.path(),
                                              false, true));
    EXPECT_EQ(testing::readFile(hookPath()), golden("copy-hook.ps1"));
}

// Windows PowerShell reads an unmarked file in the ANSI code page: a hook that
// holds anything but ASCII is marked as UTF-8, unless a post-install script was
// saved in an ANSI code page itself.
TEST_F(CreateInstallScriptTest, MarksTheHookAsUtf8WhenItHoldsNonAscii) {
    struct Case {
        const char* name;
        std::string location;  // empty: installer mode
        std::string script;    // postinstall.ps1; empty: none
        bool marked;
        std::string warning;  // the one logged line, or empty
    };
    const std::string ansiWarning =
        "\033[33mWarning: postinstall.ps1 is not valid UTF-8, so chocolateyInstall.ps1 is written "
        "without a byte-order mark and Windows PowerShell reads it in the machine's ANSI code "
        "page\033[0m\n";
    const std::vector<Case> cases = {
        {"ASCII location", "C:\\Apps", "", false, ""},
        {"non-ASCII location", "D:\\\u0141\u00F3d\u017A\\\u0442", "", true, ""},
        {"ASCII after a byte-order mark", "", kBom + "Write-Host 'x'\n", false, ""},
        {"UTF-8 script", "", "Write-Host '\u0142'\n", true, ""},
        {"script in code page 1250", "", "Write-Host '\xB3'\n", false, ansiWarning},
        {"code page 1250 and an ASCII location", "C:\\Apps", "Write-Host '\xB3'\n", false,
         ansiWarning},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.script.empty()) testing::writeFile(dir / "scripts/postinstall.ps1", c.script);
        testing::CapturedLog log;
        ASSERT_TRUE(createChocolateyInstallScript(buildInfo(c.location), dir.path(),
                                                  c.location.empty(), true))
            << c.name;
        const std::string hook = testing::readFile(dir / "tools/chocolateyInstall.ps1");
        EXPECT_EQ(startsWith(hook, kBom), c.marked) << c.name;
        EXPECT_EQ(hook.find(kBom, c.marked ? kBom.size() : 0), std::string::npos) << c.name;
        EXPECT_EQ(log.text, c.warning) << c.name;
    }
}

TEST_F(CreateInstallScriptTest, AnAnsiScriptCannotShareTheHookWithANonAsciiLocation) {
    writeScript("postinstall.ps1", "Write-Host '\xB3'\n");
    const auto r = createChocolateyInstallScript(buildInfo("D:\\\u0142"), dir_.path(), false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "postinstall.ps1 is not valid UTF-8, so chocolateyInstall.ps1 would have to be "
              "written without a byte-order mark, which cannot carry \"D:\\\\\u0142\\\\\" "
              "safely: save the script as UTF-8");
    EXPECT_FALSE(testing::fileExists(hookPath()));
}

TEST_F(CreateInstallScriptTest, AnUnreadableScriptFailsBeforeAnythingIsWritten) {
    writeScript("postinstall-a.ps1", "a\n");
    writeScript("postinstall-b.ps1", "secret\n");
    const std::string locked = dir_ / "scripts/postinstall-b.ps1";
    testing::UnreadableFile unreadable(locked);
    if (!unreadable.skipReason().empty()) GTEST_SKIP() << unreadable.skipReason();
    const auto r = createChocolateyInstallScript(buildInfo(""), dir_.path(), true, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "failed to read postinstall-b.ps1: " + platform::readFile(locked).error().message());
    EXPECT_FALSE(testing::fileExists(hookPath()));
}

// The hook names each script on a comment line; a line break in the name would
// turn the rest of it into code.
TEST_F(CreateInstallScriptTest, ANameWithALineBreakIsRefusedBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold line breaks";
#endif
    for (const std::string name :
         {"postinstall\nStart-Process calc\n#.ps1", "postinstall\rStart-Process calc.ps1"}) {
        TempDir dir;
        testing::writeFile(dir / ("scripts/" + name), "Write-Host 'x'\n");
        const auto r = createChocolateyInstallScript(buildInfo(""), dir.path(), true, true);
        ASSERT_FALSE(r) << quote(name);
        EXPECT_EQ(r.error().message(),
                  "refusing the script " + quote(name) +
                      ": its name holds a line break, which would end its comment line in "
                      "chocolateyInstall.ps1 and run the rest of the name as code");
        EXPECT_FALSE(testing::fileExists(dir / "tools/chocolateyInstall.ps1"));
    }
}

TEST_F(CreateInstallScriptTest, ToolsThatCannotBeCreatedIsReturnedUnchanged) {
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const auto r = createChocolateyInstallScript(buildInfo(""), dir_.path(), false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
