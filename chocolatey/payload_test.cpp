#include "chocolatey/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::TempDir;

TEST(CheckPayloadTest, RefusesHookNamesAndInstallerModeWithoutAnInstaller) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // below payload
        bool installerPkg;
        std::string refused;  // the file named in the refusal; empty: passes
    };
    const std::string noInstaller =
        "the payload holds files but no .exe or .msi installer, and no install_location is set: "
        "name the folder to copy the payload to in install_location, or add the installer";
    const std::vector<Case> cases = {
        {"an installer", {"readme.txt", "sub/Setup.EXE"}, true, ""},
        {"an MSI", {"x/y/z.Msi"}, true, ""},
        {"copy mode needs no installer", {"readme.txt"}, false, ""},
        {"no installer", {"readme.txt", "sub/setup.exe.txt"}, true, noInstaller},
        {"install hook", {"setup.exe", "a/b/chocolateyInstall.ps1"}, true, "a/b/chocolateyInstall.ps1"},
        {"any letter case", {"CHOCOLATEYBEFOREMODIFY.PS1"}, false, "CHOCOLATEYBEFOREMODIFY.PS1"},
        {"uninstall hook", {"tools/chocolateyuninstall.ps1"}, false, "tools/chocolateyuninstall.ps1"},
        {"a folder of a hook's name is no file", {"chocolateyInstall.ps1/readme.txt"}, false, ""},
        {"other names", {"chocolateyInstall.ps1.bak", "my-chocolateyInstall.ps1"}, false, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& file : c.files) testing::writeFile(dir / ("payload/" + file), "x");
        const auto r = checkPayload(dir / "payload", c.installerPkg);
        if (c.refused.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        } else if (c.refused == noInstaller) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().message(), noInstaller) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().message(),
                      "refusing the payload file " + quote(dir / ("payload/" + c.refused)) +
                          ": Chocolatey runs a file of that name found anywhere in the package "
                          "in place of the package's own hook")
                << c.name;
        }
    }
}

TEST(CheckPayloadTest, AMissingPayloadPasses) {
    TempDir dir;
    EXPECT_TRUE(checkPayload(dir / "payload", true).ok());
}

}  // namespace
}  // namespace veskalpkg::chocolatey
