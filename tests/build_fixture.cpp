/*
 * Builds the sample project that build tests share and holds the output expected of it. Project
 * writes a small tree with a fixed description; the manifest, decision lines and settings below
 * are spelled out for exactly that tree, so a change to its files or values has to be made in both
 * places. snapshot records a directory tree for comparison, and ProjectWithLockedFolder prepares a
 * project with one locked folder, or gives a reason to skip the test.
 */
#include "tests/build_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "chocolatey/before_modify.h"
#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/zip_reader.h"

namespace veskalpkg::testing {

// extraYaml is added after the last top-level key, so it has to be whole top-level lines. The two
// post-install names differ in case, and the expected lists put PostInstall-A.ps1 before
// postinstall-b.ps1.
Project::Project(std::string directory, const std::string& extraYaml) : dir(std::move(directory)) {
    writeFile(dir + kSep + native("payload/setup.exe"), "MZ");
    writeFile(dir + kSep + native("payload/sub/readme.txt"), "hello");
    writeFile(dir + kSep + native("scripts/preinstall-a.ps1"), "Write-Host 'pre'\n");
    writeFile(dir + kSep + native("scripts/PostInstall-A.ps1"), "Write-Host 'post a'\n");
    writeFile(dir + kSep + native("scripts/postinstall-b.ps1"), "Write-Host 'post'");
    writeFile(dir + kSep + "build-info.yaml",
              "product:\n"
              "  name: Tool\n"
              "  version: '1.0'\n"
              "  developer: Acme\n"
              "  identifier: Acme.Tool\n"
              "postinstall_action: Restart\n" +
                  extraYaml);
}

// Lists paths in walk order, with the content of plain files, so two snapshots of a directory are
// equal only if names and file contents are. A failed walk fails the test but still returns what
// was collected.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> entries;
    const auto walked =
        platform::walkTree(dir, [&](const std::string& path, const platform::DirEntry& entry) {
            // An entry that is neither folder, link nor plain file keeps an empty text.
            std::string what = entry.isDirectory ? "folder" : entry.isLink ? "link" : "";
            if (entry.isPlainFile) what = "file: " + readFile(path);
            entries.emplace_back(path, what);
            return platform::WalkAction::next;
        });
    EXPECT_TRUE(walked.ok()) << walked.error().message();
    return entries;
}

ProjectWithLockedFolder::ProjectWithLockedFolder(const TempDir& t, const std::string& fixture,
                                                 const std::string& relative) {
#ifdef _WIN32
    (void)fixture;
    project_.emplace(t);
    locked_ = project_->path(relative);
    makeDirs(locked_);
    if (relative == "tools") {
        // A handle opened without FILE_SHARE_DELETE keeps the folder from being deleted or renamed
        // while it is open, though files in it can still be written. FILE_FLAG_BACKUP_SEMANTICS is
        // what lets CreateFileW open a folder at all.
        heldOpen_.emplace(CreateFileW(platform::win32::widen(locked_).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!heldOpen_->valid()) skipReason_ = "cannot hold " + locked_ + " open";
        return;
    }
    lock_.emplace(locked_);
    skipReason_ = lock_->skipReason();
#else
    (void)t;
    const std::string dir = testing::foreignOwnedFixture(fixture);
    // Empty means that no such folder was provided; project_ then stays unset and only the skip
    // reason is filled in.
    if (dir.empty()) {
        skipReason_ =
            "needs a folder owned by another user (the test command's run as an "
            "ordinary user provides one)";
        return;
    }
    // A project folder that is root's holds what root prepared; the rest are
    // the test's own to fill.
    if (relative == "tools") {
        project_.emplace(Project::AsItIs{dir + kSep + "proj"});
    } else {
        project_.emplace(dir + kSep + "proj");
    }
    locked_ = project_->path(relative);
    if (!fileExists(locked_)) skipReason_ = "the fixture has no " + locked_;
#endif
}

// Payload entries use forward slashes on every system, tools entries the system's separator. The
// lifecycle scripts are listed under tools, although the project has them in scripts, and version
// '1.0' appears as 1.0.0.
const std::string kManifest =
    "<package>\n"
    "  <metadata>\n"
    "    <id>Acme.Tool</id>\n"
    "    <version>1.0.0</version>\n"
    "    <authors>Acme</authors>\n"
    "    <requireLicenseAcceptance>false</requireLicenseAcceptance>\n"
    "    <description>Tool version 1.0.0 for Acme.Tool by Acme</description>\n"
    "    <tags>admin</tags>\n"
    "  </metadata>\n"
    "  <files>\n"
    "    <file src=\"payload/setup.exe\" target=\"payload/setup.exe\"></file>\n"
    "    <file src=\"payload/sub/readme.txt\" target=\"payload/sub/readme.txt\"></file>\n"
    "    <file src=\"tools" +
    kSep + "chocolateyInstall.ps1\" target=\"tools" + kSep +
    "chocolateyInstall.ps1\"></file>\n"
    "    <file src=\"tools" +
    kSep + "chocolateyBeforeModify.ps1\" target=\"tools" + kSep +
    "chocolateyBeforeModify.ps1\"></file>\n"
    "    <file src=\"tools" +
    kSep + "preinstall-a.ps1\" target=\"tools" + kSep +
    "preinstall-a.ps1\"></file>\n"
    "    <file src=\"tools" +
    kSep + "PostInstall-A.ps1\" target=\"tools" + kSep +
    "PostInstall-A.ps1\"></file>\n"
    "    <file src=\"tools" +
    kSep + "postinstall-b.ps1\" target=\"tools" + kSep +
    "postinstall-b.ps1\"></file>\n"
    "  </files>\n"
    "</package>";

const std::string kInstallHook = golden("installer-hook-with-scripts.ps1");

// Taken from the generator itself, so it follows changes to the hook's wording and does not pin
// it.
const std::string kBeforeModifyHook = chocolatey::beforeModifyScriptText({"preinstall-a.ps1"});

// What is reported for Project with no extra settings; the description's Restart is shown in lower
// case.
std::string decisions() {
    return "Installer mode: payload\\setup.exe, run with /S\n"
           "Pre-install scripts, before an upgrade or uninstall: preinstall-a.ps1\n"
           "Post-install scripts: PostInstall-A.ps1, postinstall-b.ps1\n"
           "Then: restart\n"
           "Signing: none\n";
}

std::string stepsUpToTheManifest(const Project& p) {
    return "Using project directory: " + p.dir + "\n" + B + "Running: nuget [locals all -list]" +
           Y + "\n" + G + "Project structure verified. Proceeding with package creation..." + Y +
           "\n" + decisions() + G + "Build directory cleaned successfully." + Y + "\n" + G +
           "Directories created successfully." + Y + "\n" + G +
           ".nuspec generated at: " + p.path("Tool.nuspec") + Y + "\n";
}

// The same steps as stepsUpToTheManifest without the nuget run near the start and the .nuspec line
// at the end.
std::string stepsOfTheBuiltinWriter(const Project& p) {
    return "Using project directory: " + p.dir + "\n" + G +
           "Project structure verified. Proceeding with package creation..." + Y + "\n" +
           decisions() + G + "Build directory cleaned successfully." + Y + "\n" + G +
           "Directories created successfully." + Y + "\n";
}

// The .nuspec named here is the one the last line of stepsUpToTheManifest reports.
std::string packLine(const Project& p) {
    return B + "Running: nuget [pack " + p.path("Tool.nuspec") + " -OutputDirectory " +
           p.path("build") + " -NoPackageAnalysis -NoDefaultExcludes]" + Y + "\n";
}

// File names are built from the product name and the three-part version, Tool-1.0.0, not from the
// identifier Acme.Tool.
std::string intuneSettings(const Project& p) {
    return "Intune app settings:\n"
           "  Name: Tool\n"
           "  Publisher: Acme\n"
           "  Version: 1.0.0\n"
           "  Install command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
           "-NoProfile -ExecutionPolicy Bypass -File .\\Install.ps1\n"
           "  Uninstall command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
           "-NoProfile -ExecutionPolicy Bypass -File .\\Uninstall.ps1\n"
           "  Install behavior: System\n"
           "  Device restart behavior: Determine behavior based on return codes\n"
           "  Return codes: 0 success, 1707 success, 3010 soft reboot, 1641 hard reboot, 1618 "
           "retry\n"
           "  Detection rule: custom script " +
           p.path("build/Tool-1.0.0.detect.ps1") +
           "\n"
           "  Run script as 32-bit process on 64-bit clients: No\n"
           "  Enforce script signature check and run script silently: No\n"
           "  Requirements: architecture x64, minimum Windows release 1607\n"
           "  App definition for Microsoft Graph: " +
           p.path("build/Tool-1.0.0.intune.json") +
           "\n"
           "  Package sources on the device: the app's content folder\n"
           "  Chocolatey installer, on a device without Chocolatey: "
           "https://community.chocolatey.org/install.ps1\n";
}

// Inside the package the manifest is named after the identifier, Acme.Tool.nuspec, while the one
// in the project folder is Tool.nuspec.
std::string packedManifest(const std::string& package) {
    return archiveEntry(package, "Acme.Tool.nuspec");
}

}  // namespace veskalpkg::testing
