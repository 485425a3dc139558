#include "chocolatey/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project_files.h"
#include "tests/testutil.h"
#include "util/text.h"

namespace veskalpkg::chocolatey {
namespace {

using testing::TempDir;

// The payload of the project in `dir` scanned by the project file check's walk,
// as the build scans it; the number of entries visited goes to `visited`.
Result<void> checkPayload(const std::string& dir, bool installerPkg, size_t* visited = nullptr) {
    PayloadScan scan;
    size_t count = 0;
    if (auto r = project::checkProjectFiles(
            dir, [&](const std::string& path, const platform::DirEntry& entry) {
                ++count;
                scan.visit(path, entry);
            });
        !r) {
        return r;
    }
    if (visited) *visited = count;
    return scan.check(installerPkg);
}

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
        const auto r = checkPayload(dir.path(), c.installerPkg);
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

// The build judges the scan only when the payload holds files; a project
// without a payload folder is not walked at all.
TEST(CheckPayloadTest, AMissingPayloadIsNotWalked) {
    TempDir dir;
    size_t visited = 1;
    EXPECT_TRUE(checkPayload(dir.path(), false, &visited).ok());
    EXPECT_EQ(visited, 0u);
}

}  // namespace
}  // namespace veskalpkg::chocolatey
