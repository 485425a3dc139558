#include "intune/install_ps1.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/golden.h"

namespace veskalpkg::intune {
namespace {

TEST(InstallPs1, WholeTextForAPackage) {
    EXPECT_EQ(installPs1("Tool-1.0.0.nupkg", {}), testing::golden("Install.ps1"));
}

TEST(InstallPs1, UninstallWholeTextForAPackage) {
    EXPECT_EQ(uninstallPs1("Tool-1.0.0.nupkg"), testing::golden("Uninstall.ps1"));
}

TEST(InstallPs1, TemplateHasOnePlaceholderAndOneBootstrapUrl) {
    const std::string& text = installPs1Template();
    const size_t at = text.find("%s");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("%s", at + 1), std::string::npos);
    const std::string script = installPs1("Tool-1.0.0.nupkg", {});
    const size_t url = script.find(kChocolateyBootstrapUrl);
    ASSERT_NE(url, std::string::npos);
    EXPECT_EQ(script.find(kChocolateyBootstrapUrl, url + 1), std::string::npos);
    const std::string& uninstall = uninstallPs1Template();
    const size_t in = uninstall.find("%s");
    ASSERT_NE(in, std::string::npos);
    EXPECT_EQ(uninstall.find("%s", in + 1), std::string::npos);
    EXPECT_EQ(uninstall.find(kChocolateyBootstrapUrl), std::string::npos);  // nothing to install
}

// Windows PowerShell reads a file without a byte-order mark in the ANSI code
// page: the fixed text is ASCII, so the script needs a mark only for a non-ASCII
// package name.
TEST(InstallPs1, PlainAsciiWithLineFeedsAndNoTabs) {
    for (const std::string* text : {&installPs1Template(), &uninstallPs1Template()}) {
        for (const char c : *text) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
        }
        ASSERT_FALSE(text->empty());
        EXPECT_EQ(text->back(), '\n');
    }
}

// The organisation's places change the source choco is given and how the
// bootstrap fetches Chocolatey's installer, and nothing else: a URL is
// downloaded, a share's file copied, each quoted once for the script and once
// more for the bootstrap's text.
TEST(InstallPs1, OrganisationsSourceAndInstallerScript) {
    const std::string plain = installPs1("Tool-1.0.0.nupkg", {});
    const std::string download = "'(New-Object System.Net.WebClient).DownloadFile(''" +
                                 std::string(kChocolateyBootstrapUrl) + "'', $installer); '";
    const struct {
        project::ChocolateyInfo places;
        std::string source;
        std::string fetch;
    } cases[] = {
        {{"https://repo.example.com/chocolatey/", ""}, "'.;https://repo.example.com/chocolatey/'",
         download},
        {{"\\\\fs01\\choco's", "\\\\fs01\\deploy\\install.ps1"}, "'.;\\\\fs01\\choco''s'",
         "'Copy-Item -LiteralPath ''\\\\fs01\\deploy\\install.ps1'' -Destination $installer; '"},
        {{"", "https://repo.example.com/install.ps1"}, ".",
         "'(New-Object System.Net.WebClient).DownloadFile(''https://repo.example.com/install.ps1'', "
         "$installer); '"},
    };
    for (const auto& c : cases) {
        std::string expected = plain;
        for (const std::string_view verb : {"upgrade", "install"}) {
            const std::string from = "choco " + std::string(verb) +
                                     " $pkgId --version $pkgVersion --source . @prerelease";
            const size_t at = expected.find(from);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, from.size(),
                             "choco " + std::string(verb) +
                                 " $pkgId --version $pkgVersion --source " + c.source +
                                 " @prerelease");
        }
        expected.replace(expected.find(download), download.size(), c.fetch);
        EXPECT_EQ(installPs1("Tool-1.0.0.nupkg", c.places), expected) << c.source;
    }
}

TEST(InstallPs1, FileNameSpecialCharactersEscapedWithBacktick) {
    const std::string script = installPs1("a$b`c\"d-1.0.nupkg", {});
    std::string expected = installPs1("%s", {});
    expected.replace(expected.find("%s"), 2, "a`$b``c`\"d-1.0.nupkg");
    EXPECT_EQ(script, expected);
    EXPECT_NE(script.find("    [string]$PkgFile = \".\\a`$b``c`\"d-1.0.nupkg\"\n"),
              std::string::npos);
}

}  // namespace
}  // namespace veskalpkg::intune
