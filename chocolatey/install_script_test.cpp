#include "chocolatey/install_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chocolatey/lifecycle_script.h"
#include "platform/fs.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::TempDir;

// The whole hook as createChocolateyInstallScript writes it when every script can
// be read: the head followed by each post-install script's section, in order.
std::string installScriptText(const project::BuildInfo& bi, InstallMode mode,
                              const std::vector<LifecycleScript>& postinstallScripts) {
    std::string text = installScriptHead(bi, mode);
    for (const LifecycleScript& script : postinstallScripts) {
        text += postinstallSection(script.name, script.bytes);
    }
    return text;
}

project::BuildInfo buildInfo(std::string installLocation, std::string postInstallAction = "") {
    project::BuildInfo bi;
    bi.InstallLocation = std::move(installLocation);
    bi.PostInstallAction = std::move(postInstallAction);
    bi.Product = {"com.acme.tool", "1.0.0", "Tool", "Acme", ""};
    return bi;
}

constexpr char kScriptOnlyHook[] =
    "$ErrorActionPreference = 'Stop'\n"
    "\n"
    "Write-Host 'No payload files found – script-only package.'\n";

constexpr char kInstallerHook[] = R"ps($ErrorActionPreference = 'Stop'


$payloadDir = Join-Path $PSScriptRoot '..\payload'
$installer  = Get-ChildItem -Path $payloadDir -Include *.exe,*.msi -File -Recurse | Select-Object -First 1
if (-not $installer) { Write-Error "No installer found in $payloadDir"; exit 1 }

$pkgArgs = @{
    packageName         = $env:ChocolateyPackageName
    fileType            = if ($installer.Extension -ieq '.msi') { 'msi' } else { 'exe' }
    file                = $installer.FullName
    silentArgs          = if ($installer.Extension -ieq '.msi') { '/qn /norestart' } else { '/S' }
    useOriginalLocation = $true
}

Install-ChocolateyPackage @pkgArgs
if ($LASTEXITCODE -ne 0) { throw "Installer exited with $LASTEXITCODE" }
)ps";

// Everything of a copy-mode hook after its $installLocation line.
constexpr char kCopyBodyAfterLocation[] = R"ps(

if ($installLocation) { New-Item -ItemType Directory -Force -Path $installLocation | Out-Null }
$payloadRoot = Join-Path $PSScriptRoot '..\payload'

Get-ChildItem -Path $payloadRoot -Recurse | ForEach-Object {
    $fullName = $_.FullName
    $fullName = [Management.Automation.WildcardPattern]::Escape($fullName)
    $relative = $fullName.Substring($payloadRoot.Length).TrimStart('\','/')
    $dest     = Join-Path $installLocation $relative

    if ($_.PSIsContainer) {
        New-Item -ItemType Directory -Force -Path $dest | Out-Null
    } else {
        Copy-Item -LiteralPath $fullName -Destination $dest -Force
        if (-not (Test-Path -LiteralPath $dest)) {
            Write-Error "Failed to copy $fullName"
            exit 1
        }
    }
}
)ps";

const std::string kCopyHook = std::string(
                                  "$ErrorActionPreference = 'Stop'\n"
                                  "\n"
                                  "$installLocation = 'C:\\Program Files\\Acme\\'\n") +
                              kCopyBodyAfterLocation;

TEST(InstallScriptTest, EachModeWritesItsWholeHook) {
    struct Case {
        const char* name;
        bool installerPkg;
        bool hasPayload;
        std::string installLocation;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no payload, installer flag ignored", true, false, "", kScriptOnlyHook},
        {"no payload, location ignored", false, false, "C:/Program Files/Acme", kScriptOnlyHook},
        {"installer", true, true, "", kInstallerHook},
        {"copy", false, true, "C:/Program Files/Acme", kCopyHook},
    };
    for (const Case& c : cases) {
        const InstallMode mode = installModeFor(c.installerPkg, c.hasPayload);
        EXPECT_EQ(installScriptText(buildInfo(c.installLocation), mode, {}), c.expected) << c.name;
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
        const std::string expected = "$ErrorActionPreference = 'Stop'\n\n$installLocation = '" +
                                     c.quoted + "'\n" + kCopyBodyAfterLocation;
        EXPECT_EQ(installScriptHead(buildInfo(c.installLocation), InstallMode::copy), expected)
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
                  kScriptOnlyHook + c.added)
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

TEST_F(CreateInstallScriptTest, AppendsPostInstallScriptsByteForByteInNameOrder) {
    // An earlier, longer hook is replaced, not overwritten in part.
    testing::writeFile(hookPath(), std::string(4096, 'x'));
    writeScript("postinstall-plain.ps1", "Write-Host 'plain'\n");
    writeScript("postinstall-nolf.ps1", "Write-Host 'no final line feed'");
    writeScript("postinstall-bom.ps1", "\xEF\xBB\xBFWrite-Host 'bom'\r\n");
    writeScript("PostInstall-Z.PS1", "");
    writeScript("postinstall.txt", "not a script");
    writeScript("preinstall-1.ps1", "not a post-install script");
    testing::makeDirs(dir_ / "scripts/postinstall-dir.ps1");

    const Result<void> created =
        createChocolateyInstallScript(buildInfo("", "logout"), dir_.path(), true, false);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(testing::readFile(hookPath()),
              "$ErrorActionPreference = 'Stop'\n"
              "\n"
              "Write-Host 'No payload files found – script-only package.'\n"
              "\n"
              "shutdown /l\n"
              "\n"
              "# Post-install script: PostInstall-Z.PS1\n"
              "\n"
              "\n"
              "# Post-install script: postinstall-bom.ps1\n"
              "\xEF\xBB\xBFWrite-Host 'bom'\r\n"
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
    const Result<void> created =
        createChocolateyInstallScript(buildInfo("C:/Program Files/Acme"), dir_.path(), false, true);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(testing::readFile(hookPath()), kCopyHook);
}

TEST_F(CreateInstallScriptTest, UnreadableScriptLeavesItsFramingAndTheBuildGoesOn) {
    writeScript("postinstall-a.ps1", "a\n");
    writeScript("postinstall-b.ps1", "secret\n");
    writeScript("postinstall-c.ps1", "c\n");
    testing::UnreadableFile locked(dir_ / "scripts/postinstall-b.ps1");
    if (!locked.skipReason().empty()) GTEST_SKIP() << locked.skipReason();

    const Result<void> created =
        createChocolateyInstallScript(buildInfo(""), dir_.path(), true, true);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(testing::readFile(hookPath()),
              std::string(kInstallerHook) +
                  "\n# Post-install script: postinstall-a.ps1\na\n\n"
                  "\n# Post-install script: postinstall-b.ps1\n\n"
                  "\n# Post-install script: postinstall-c.ps1\nc\n\n");
}

TEST_F(CreateInstallScriptTest, ToolsThatCannotBeCreatedIsReturnedUnchanged) {
    testing::writeFile(dir_ / "tools", "a file where the folder belongs");
    const Result<void> r = createChocolateyInstallScript(buildInfo(""), dir_.path(), false, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), platform::createDirectories(dir_ / "tools").error().message());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
