// End-to-end tests of whole builds: the built veskalpkg binary on fixture
// projects, with the stand-in programs first on PATH. Outputs are compared whole.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "chocolatey/before_modify.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/golden.h"
#include "tests/own_console.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "tests/zip_reader.h"
#include "util/paths.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/process_rules.h"
#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace veskalpkg::testing {
namespace {

const std::string G = "\033[32m";
const std::string B = "\033[34m";
const std::string R = "\033[31m";
const std::string W = "\033[33m";  // yellow: warnings
const std::string Y = "\033[0m";   // reset

const std::string kSep(1, kPathSeparator);

// An installer-mode project: a payload with an installer and a nested file, one
// pre-install and two post-install scripts (one without a final line feed).
struct Project {
    explicit Project(const TempDir& t, const std::string& extraYaml = "")
        : Project(t / "proj", extraYaml) {}
    explicit Project(std::string directory, const std::string& extraYaml = "")
        : dir(std::move(directory)) {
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
    std::string path(const std::string& relative) const { return dir + kSep + native(relative); }

    std::string dir;
};

// A project holding a folder at `relative` (below it) that the packager cannot
// remove. On Windows the folder is held open without sharing. On POSIX modes do
// not stop a removal that mends them, so the folder must belong to another user:
// the test command's run as an ordinary user has root prepare such projects
// (see foreignOwnedFixture), and elsewhere the test skips.
class ProjectWithLockedFolder {
  public:
    ProjectWithLockedFolder(const TempDir& t, const std::string& fixture,
                            const std::string& relative) {
#ifdef _WIN32
        (void)fixture;
        project_.emplace(t);
        locked_ = project_->path(relative);
        makeDirs(locked_);
        lock_.emplace(locked_);
        skipReason_ = lock_->skipReason();
#else
        (void)t;
        const std::string dir = testing::foreignOwnedFixture(fixture);
        if (dir.empty()) {
            skipReason_ =
                "needs a folder owned by another user (the test command's run as an "
                "ordinary user provides one)";
            return;
        }
        project_.emplace(dir + kSep + "proj");
        locked_ = project_->path(relative);
        if (!fileExists(locked_)) skipReason_ = "the fixture has no " + locked_;
#endif
    }

    // Empty when the project is ready; otherwise why the test must skip.
    const std::string& skipReason() const { return skipReason_; }
    const Project& project() const { return *project_; }
    const std::string& locked() const { return locked_; }

  private:
    std::optional<Project> project_;
    std::string locked_;
    std::string skipReason_;
#ifdef _WIN32
    std::optional<UnreadableFile> lock_;
#endif
};

const std::string kManifest =
    "<package>\n"
    "  <metadata>\n"
    "    <id>Acme.Tool</id>\n"
    "    <version>1.0</version>\n"
    "    <authors>Acme</authors>\n"
    "    <description>Tool version 1.0 for Acme.Tool by Acme</description>\n"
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

// The installer-mode hook with the project's post-install scripts and restart.
const std::string kInstallHook = golden("installer-hook-with-scripts.ps1");

const std::string kBeforeModifyHook = chocolatey::beforeModifyScriptText({"preinstall-a.ps1"});

std::string stepsUpToTheManifest(const Project& p) {
    return "Using project directory: " + p.dir + "\n" + G +
           "Project structure verified. Proceeding with package creation..." + Y + "\n" + G +
           "Build directory cleaned successfully." + Y + "\n" + G +
           "Directories created successfully." + Y + "\n" + G +
           ".nuspec generated at: " + p.path("Tool.nuspec") + Y + "\n";
}

std::string probeAndPack(const Project& p) {
    return B + "Running: nuget [locals all -list]" + Y + "\n" + B + "Running: nuget [pack " +
           p.path("Tool.nuspec") + " -OutputDirectory " + p.path("build") +
           " -NoPackageAnalysis -NoDefaultExcludes]" + Y + "\n";
}

// What the end of a run that wraps for Intune prints for Intune's form.
std::string intuneSettings(const Project& p) {
    return "Intune app settings:\n"
           "  Install command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
           "-NoProfile -ExecutionPolicy Bypass -File .\\Install.ps1\n"
           "  Uninstall command: %SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe "
           "-NoProfile -ExecutionPolicy Bypass -File .\\Uninstall.ps1\n"
           "  Detection rule: custom script " +
           p.path("build/Tool-1.0.detect.ps1") +
           "\n"
           "  Return codes: 0 success, 1707 success, 3010 soft reboot, 1641 hard reboot, 1618 retry\n";
}

// The manifest the stand-in client packed into the package, as the package's own
// manifest entry.
std::string packedManifest(const std::string& package) {
    return archiveEntry(package, "Acme.Tool.nuspec");
}

TEST(Build, AProjectBecomesARenamedPackageAndTheScaffoldingGoes) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + probeAndPack(p) +
                         "Renaming package: " + p.path("build/Acme.Tool.1.0.nupkg") + " to " +
                         p.path("build/Tool-1.0.nupkg") + "\n" +
                         "No signing certificate provided. Skipping signing.\n" + G +
                         "Tools directory removed successfully." + Y + "\n" + G +
                         "Package created successfully: " + p.path("build/Tool-1.0.nupkg") + Y +
                         "\n" + G + "Done." + Y + "\n");
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
    // The stand-in packs the manifest's own bytes.
    EXPECT_EQ(packedManifest(p.path("build/Tool-1.0.nupkg")), kManifest);
    EXPECT_EQ(entryNames(p.dir),
              (std::vector<std::string>{"build", "build-info.yaml", "payload", "scripts"}));

    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"locals", "all", "-list"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{
                                 "pack", p.path("Tool.nuspec"), "-OutputDirectory", p.path("build"),
                                 "-NoPackageAnalysis", "-NoDefaultExcludes"}));
    EXPECT_TRUE(calls[1].stdinNull);
}

TEST(Build, WithoutNuGetTheHooksAndTheManifestStay) {
    TempDir t;
    StandinFixture standins;  // nothing installed: PATH holds only the empty bin folder
    const Project p(t);
    RunOptions options;
    options.env["PATH"] = standins.bin();

    const RunResult r = veskalpkg({p.dir}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + B + "Running: nuget [locals all -list]" + Y + "\n" +
                         R +
                         "NuGet is not installed or not in PATH.\nYou can install it via "
                         "Chocolatey:\n  choco install nuget.commandline" +
                         Y + "\n");
    EXPECT_EQ(readFile(p.path("tools/chocolateyInstall.ps1")), kInstallHook);
    EXPECT_EQ(readFile(p.path("tools/chocolateyBeforeModify.ps1")), kBeforeModifyHook);
    EXPECT_EQ(readFile(p.path("Tool.nuspec")), kManifest);
    EXPECT_TRUE(entryNames(p.path("build")).empty());
}

TEST(Build, AFailedPackLeavesToolsAndTheManifest) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.env.set("STANDIN_EXIT_NUGET_PACK", "1");
    const Project p(t);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + probeAndPack(p) + R +
                         "Error creating package: exit status 1" + Y + "\n");
    EXPECT_TRUE(fileExists(p.path("tools/chocolateyInstall.ps1")));
    EXPECT_EQ(readFile(p.path("Tool.nuspec")), kManifest);
}

// Reporting success without a package would send an administrator off to deploy
// nothing; a pack that produced no file under the identifier is a failure.
TEST(Build, NoPackageProducedIsAFailure) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.env.set("STANDIN_NUGET_PACK_NAMES", "");
    const Project p(t);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              stepsUpToTheManifest(p) + probeAndPack(p) +
                  "Package matching pattern not found, using: " + p.path("build/Tool-1.0.nupkg") +
                  "\n" + R + "Package not found: " + p.path("build/Tool-1.0.nupkg") + Y + "\n");
    EXPECT_TRUE(fileExists(p.path("tools")));
    EXPECT_TRUE(fileExists(p.path("Tool.nuspec")));
}

// An old package in build that cannot be cleared away would be picked up by the
// rename (its name sorts before the new one) and shipped as this version, so a
// failed clean must stop the build before anything else runs.
TEST(Build, AFailedCleanOfBuildStopsTheRun) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const ProjectWithLockedFolder fixture(t, "clean", "build/0-locked");
    if (!fixture.skipReason().empty()) GTEST_SKIP() << fixture.skipReason();
    const Project& p = fixture.project();
    const std::string& locked = fixture.locked();
    writeFile(p.path("build/Acme.Tool.0.9.nupkg"), "old package");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string verified = "Using project directory: " + p.dir + "\n" + G +
                                 "Project structure verified. Proceeding with package creation..." +
                                 Y + "\n";
    ASSERT_TRUE(startsWith(r.err, verified)) << r.err;
    const std::string fatal = r.err.substr(verified.size());
    EXPECT_TRUE(
        startsWith(fatal, R + "Error cleaning build directory: failed to clean build directory: "))
        << fatal;
    EXPECT_NE(fatal.find(locked), std::string::npos) << fatal;
    EXPECT_EQ(fatal, lastLine(fatal)) << "one fatal line, then nothing";
    EXPECT_TRUE(endsWith(fatal, Y + "\n")) << fatal;
    EXPECT_TRUE(standins.invocations().empty());
    EXPECT_EQ(readFile(p.path("build/Acme.Tool.0.9.nupkg")), "old package");
    EXPECT_FALSE(fileExists(p.path("build/Tool-1.0.nupkg")));
    EXPECT_FALSE(fileExists(p.path("tools")));
}

// A folder standing at the package's final name cannot be replaced by the
// packed file; the build must not go on as if the package were there.
TEST(Build, AFailedRenameOfThePackageStopsTheRun) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    // Made by the client's probe, after build was emptied.
    standins.env.set("STANDIN_CREATE_NUGET", p.path("build/Tool-1.0.nupkg/keep.txt"));

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string packed = p.path("build/Acme.Tool.1.0.nupkg");
    const std::string final = p.path("build/Tool-1.0.nupkg");
    const std::string renaming = "Renaming package: " + packed + " to " + final + "\n";
    const Result<void> again = platform::renameReplace(packed, final);  // the same refusal
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + probeAndPack(p) + renaming + R +
                         "Failed to rename package: " + again.error().message() + Y + "\n");
    EXPECT_EQ(readFile(p.path("build/Tool-1.0.nupkg/keep.txt")), "");
    EXPECT_EQ(packedManifest(packed), kManifest);
    EXPECT_TRUE(fileExists(p.path("tools/chocolateyInstall.ps1")));
    EXPECT_TRUE(fileExists(p.path("Tool.nuspec")));
}

// The wrapping is the last step; an administrator's deployment script sees only
// the exit status, so its failure must not end in "Done." and status 0.
TEST(Build, AFailedIntuneWrapEndsTheRunWithStatusOne) {
    struct Case {
        const char* title;
        bool toolInstalled;
        const char* toolExit;  // STANDIN_EXIT_INTUNEWINAPPUTIL
    };
    const Case cases[] = {
        {"the tool is missing", false, ""},
        {"the tool fails", true, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        if (c.toolInstalled) standins.install("IntuneWinAppUtil.exe");
        standins.env.set("STANDIN_EXIT_INTUNEWINAPPUTIL", c.toolExit);
        const Project p(t);
        std::string cause = "IntuneWinAppUtil.exe failed: exit status 3";
        if (!c.toolInstalled) {
            const auto lookup = platform::lookPath("IntuneWinAppUtil.exe");
            ASSERT_FALSE(lookup.ok()) << "an IntuneWinAppUtil.exe is on this machine's PATH";
            cause = "IntuneWinAppUtil.exe not found in PATH: " + lookup.error().message();
        }

        const RunResult r = veskalpkg({"-intunewin", p.dir});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string pkg = p.path("build/Tool-1.0.nupkg");
        EXPECT_NE(r.err.find(G + "Package created successfully: " + pkg + Y + "\n" +
                             "User requested .intunewin generation. Wrapping .nupkg into "
                             ".intunewin ...\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(lastLine(r.err), R + "Failed to build .intunewin: " + cause + Y + "\n");
        EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
        EXPECT_TRUE(fileExists(p.path("Tool.nuspec")));  // the fatal exit skips its removal
    }
}

// Leftover hooks in tools do no harm to the package already built: the build
// warns and still succeeds.
TEST(Build, AFailedRemovalOfToolsOnlyWarns) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const ProjectWithLockedFolder fixture(t, "tools", "tools/locked");
    if (!fixture.skipReason().empty()) GTEST_SKIP() << fixture.skipReason();
    const Project& p = fixture.project();
    const std::string& locked = fixture.locked();

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.nupkg");
    const std::string before = stepsUpToTheManifest(p) + probeAndPack(p) +
                               "Renaming package: " + p.path("build/Acme.Tool.1.0.nupkg") + " to " +
                               pkg + "\n" + "No signing certificate provided. Skipping signing.\n" +
                               W + "Warning: Failed to remove tools directory: ";
    const std::string after =
        Y + "\n" + G + "Package created successfully: " + pkg + Y + "\n" + G + "Done." + Y + "\n";
    ASSERT_TRUE(startsWith(r.err, before)) << r.err;
    ASSERT_TRUE(endsWith(r.err, after)) << r.err;
    const std::string cause =
        r.err.substr(before.size(), r.err.size() - before.size() - after.size());
    EXPECT_NE(cause.find(locked), std::string::npos) << cause;
    EXPECT_EQ(cause.find('\n'), std::string::npos) << cause;
    EXPECT_EQ(packedManifest(pkg), kManifest);
    EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
}

TEST(Build, IntunewinBeforeTheProjectWrapsAfterItDoesNot) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("IntuneWinAppUtil.exe");
    const Project p(t);

    RunResult r = veskalpkg({"-intunewin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.detect.ps1", "Tool-1.0.intunewin",
                                        "Tool-1.0.nupkg"}));
    const std::string wrapLines =
        "User requested .intunewin generation. Wrapping .nupkg into .intunewin ...\n"
        "Running IntuneWinAppUtil.exe with args: \\[-c .*intunewin_[0-9]+ -s Install.ps1 -o " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
        "\\]\nCreated Tool-1.0.intunewin in " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") + "\n";
    EXPECT_TRUE(std::regex_search(r.err, std::regex(wrapLines))) << r.err;
    EXPECT_TRUE(endsWith(r.err, intuneSettings(p) + G + "Done." + Y + "\n")) << r.err;

    r = veskalpkg({p.dir, "-intunewin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
    EXPECT_EQ(r.err.find("intunewin"), std::string::npos);
}

// The built-in writer wraps without IntuneWinAppUtil.exe on PATH, and the flag
// alone asks for the wrapping.
TEST(Build, IntunewinBuiltinWrapsWithoutTheTool) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);

    const RunResult r = veskalpkg({"-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.detect.ps1", "Tool-1.0.intunewin",
                                        "Tool-1.0.nupkg"}));
    EXPECT_TRUE(endsWith(
        r.err, G + "Package created successfully: " + p.path("build/Tool-1.0.nupkg") + Y + "\n" +
                   "User requested .intunewin generation. Wrapping .nupkg into "
                   ".intunewin ...\n"
                   "Created Tool-1.0.intunewin in " +
                   p.path("build") + "\n" + intuneSettings(p) + G + "Done." + Y + "\n"))
        << r.err;
    for (const auto& call : standins.invocations()) EXPECT_EQ(call.program, "nuget");
}

// The built-in writer: the client path's messages less the client's own lines,
// no client started, and a package holding the listed files; wrapped like any.
TEST(Build, NupkgBuiltinPacksWithoutTheClient) {
    TempDir t;
    StandinFixture standins;  // no nuget on PATH
    const Project p(t);

    const RunResult r = veskalpkg({"-nupkg-builtin", "-intunewin-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              stepsUpToTheManifest(p) + "No signing certificate provided. Skipping signing.\n" + G +
                  "Tools directory removed successfully." + Y + "\n" + G +
                  "Package created successfully: " + p.path("build/Tool-1.0.nupkg") + Y + "\n" +
                  "User requested .intunewin generation. Wrapping .nupkg into "
                  ".intunewin ...\n"
                  "Created Tool-1.0.intunewin in " +
                  p.path("build") + "\n" + intuneSettings(p) + G + "Done." + Y + "\n");
    EXPECT_TRUE(standins.invocations().empty());
    EXPECT_EQ(entryNames(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.detect.ps1", "Tool-1.0.intunewin",
                                        "Tool-1.0.nupkg"}));
    EXPECT_EQ(entryNames(p.dir),
              (std::vector<std::string>{"build", "build-info.yaml", "payload", "scripts"}));

    std::vector<std::string> names;
    std::string installHook;
    for (const ReadEntry& e : readArchive(readFile(p.path("build/Tool-1.0.nupkg")))) {
        names.push_back(e.name);
        if (e.name == "tools/chocolateyInstall.ps1") installHook = e.data;
    }
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10),
              (std::vector<std::string>{
                  "_rels/.rels", "Acme.Tool.nuspec", "payload/setup.exe", "payload/sub/readme.txt",
                  "tools/chocolateyInstall.ps1", "tools/chocolateyBeforeModify.ps1",
                  "tools/preinstall-a.ps1", "tools/PostInstall-A.ps1", "tools/postinstall-b.ps1",
                  "[Content_Types].xml"}));
    EXPECT_EQ(installHook, kInstallHook);
}

// With a certificate the built-in package is signed by the client, as any.
TEST(Build, NupkgBuiltinIsSignedByTheClient) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_certificate: CN=Acme\n");

    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.nupkg");
    EXPECT_NE(r.err.find("\nSigning NuGet package: " + pkg + " with certificate: CN=Acme\n"),
              std::string::npos)
        << r.err;
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "powershell");
    EXPECT_EQ(calls[1].args[0], "sign");
    EXPECT_EQ(calls[1].args[1], pkg);
}

// What NuGet's readers would refuse stops the build as a failed pack does:
// tools and the manifest stay, no package and nothing half-written in build.
TEST(Build, NupkgBuiltinRefusesAVersionNuGetCannotRead) {
    TempDir t;
    StandinFixture standins;
    Project p(t);
    writeFile(p.path("build-info.yaml"),
              "product:\n  name: Tool\n  version: 1.2.3.4.5\n  developer: Acme\n"
              "  identifier: Acme.Tool\n");

    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(endsWith(r.err, R +
                                    "Error creating package: invalid package version "
                                    "\"1.2.3.4.5\": NuGet takes one to four numbers from 0 to "
                                    "2147483647 separated by dots" +
                                    Y + "\n"))
        << r.err;
    EXPECT_TRUE(entryNames(p.path("build")).empty());
    EXPECT_TRUE(fileExists(p.path("tools/chocolateyInstall.ps1")));
    EXPECT_TRUE(fileExists(p.path("Tool.nuspec")));
}

// Reproducible builds: with SOURCE_DATE_EPOCH two builds give the same bytes,
// hooks written anew included; a value that is no time stops the build.
TEST(Build, NupkgBuiltinIsReproducible) {
    TempDir t;
    StandinFixture standins;
    const Project p(t);
    RunOptions options;
    options.env["SOURCE_DATE_EPOCH"] = "1700000000";
    ASSERT_EQ(veskalpkg({"-nupkg-builtin", p.dir}, options).exitCode, 0);
    const std::string first = readFile(p.path("build/Tool-1.0.nupkg"));
    writeFile(p.path("payload/sub/readme.txt"), "hello");  // the same bytes, a new time
    ASSERT_EQ(veskalpkg({"-nupkg-builtin", p.dir}, options).exitCode, 0);
    EXPECT_EQ(readFile(p.path("build/Tool-1.0.nupkg")), first);

    options.env["SOURCE_DATE_EPOCH"] = "yesterday";
    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(endsWith(r.err, R +
                                    "Error creating package: invalid SOURCE_DATE_EPOCH "
                                    "\"yesterday\": not a number of seconds since 1970" +
                                    Y + "\n"))
        << r.err;
}

TEST(Build, AThumbprintAloneSignsTheScriptsButNotThePackage) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_thumbprint: AB12\n");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("\nNo signing certificate provided. Skipping signing.\n"),
              std::string::npos);
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].program, "powershell");
    ASSERT_EQ(calls[0].args.size(), 5u);
    const std::string& command = calls[0].args[4];
    EXPECT_NE(command.find("$thumb = 'AB12'\n"), std::string::npos);
    // Every script of the project, the generated hooks included, in walk order.
    EXPECT_NE(command.find("@'\n" + p.path("scripts/PostInstall-A.ps1") + "\n" +
                           p.path("scripts/postinstall-b.ps1") + "\n" +
                           p.path("scripts/preinstall-a.ps1") + "\n" +
                           p.path("tools/chocolateyBeforeModify.ps1") + "\n" +
                           p.path("tools/chocolateyInstall.ps1") + "\n'@"),
              std::string::npos)
        << command;
    EXPECT_EQ(calls[1].args[0], "locals");
    EXPECT_EQ(calls[2].args[0], "pack");
}

TEST(Build, ACertificateSignsThePackageInPlace) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.install("powershell");
    const Project p(t, "signing_certificate: CN=Acme\n");

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.nupkg");
    EXPECT_NE(r.err.find("\nSigning NuGet package: " + pkg + " with certificate: CN=Acme\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Skipping signing"), std::string::npos);
    EXPECT_EQ(packedManifest(pkg), kManifest);
    EXPECT_EQ(archiveEntry(pkg, ".signature.p7s"), "signed\n");
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].args,
              (std::vector<std::string>{"sign", pkg, "-CertificateStoreLocation", "CurrentUser",
                                        "-CertificateStoreName", "My", "-CertificateSubjectName",
                                        "CN=Acme", "-Timestamper", "http://timestamp.digicert.com",
                                        "-TimestampHashAlgorithm", "sha256", "-Overwrite"}));
}

// The Windows build under Wine with `build` or `tools` a link made on the Linux
// side (see hostLinksFolder): Wine cannot remove such a link without deleting
// the folder it points to, so the removal is refused and that folder keeps its
// files, whatever the build does next.
TEST(Build, HostLinksNamedBuildOrToolsCostTheirTargetsNothing) {
    const std::string root = hostLinksFolder();
    if (!underWine() || root.empty()) {
        GTEST_SKIP() << "links made on the host are seen only by the Windows build under Wine";
    }
    ASSERT_TRUE(fileExists(root))
        << root << " is missing: run the tests through CTest, whose host_links step makes it";
    for (const std::string name : {"build", "tools"}) {
        const std::string proj = joinPath({root, name, "proj"});
        const std::string keep = joinPath({root, name, "outside", "keep.txt"});
        writeFile(keep, "precious");
        writeFile(joinPath({proj, "payload", "setup.exe"}), "MZ");
        writeFile(joinPath({proj, "build-info.yaml"}),
                  "product:\n  name: Tool\n  version: '1.0'\n  identifier: Acme.Tool\n");
        StandinFixture standins;
        standins.install("nuget");

        const RunResult r = veskalpkg({proj});
        EXPECT_NE(r.err.find("remove " + joinPath({proj, name}) +
                             ": a symbolic link of the host system, which Wine cannot remove "
                             "without deleting what it points to"),
                  std::string::npos)
            << r.err;
        if (name == "build") {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(R + "Error cleaning build directory: "), std::string::npos);
        }
        EXPECT_EQ(readFile(keep), "precious") << name;
    }
}

// A build with -intunewin whose IntuneWinAppUtil.exe writes part of its output and
// then waits to be interrupted. The staging folders go to `tmp`.
struct InterruptedWrap {
    explicit InterruptedWrap(const TempDir& t) : p(t), tmp(t / "tmp"), err(t / "stderr") {
        standins.install("nuget");
        standins.install("IntuneWinAppUtil.exe");
        makeDirs(tmp);
        standins.env.setTempDirectory(tmp);
        standins.env.set("STANDIN_CREATE_INTUNEWINAPPUTIL", p.path("build/Install.intunewin"));
        standins.env.set("STANDIN_WAIT_INTUNEWINAPPUTIL", "10");
    }
    bool toolIsRunning() const {
        return waitFor([&] { return fileExists(p.path("build/Install.intunewin")); });
    }
    // Everything the build made on the way is gone but the package.
    void expectCleanedUp() const {
        EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";
        EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
        EXPECT_TRUE(endsWith(readFile(err), R +
                                                "Failed to build .intunewin: IntuneWinAppUtil.exe "
                                                "failed: interrupted" +
                                                Y + "\n"))
            << readFile(err);
    }

    StandinFixture standins;
    const Project p;
    const std::string tmp;
    const std::string err;
};

#ifdef _WIN32

// Ctrl+C while IntuneWinAppUtil.exe runs: the packager waits for the tool, removes
// the staging folder and the tool's partial output, and exits as an interrupted
// program does.
TEST(Build, CtrlCDuringTheWrapLeavesNothingBehind) {
    TempDir t;
    const InterruptedWrap wrap(t);
    std::optional<OwnConsole> console(std::in_place);
    ASSERT_TRUE(console->made()) << platform::win32::errorMessage(GetLastError());

    const platform::win32::Handle process =
        startWithErrorsTo(veskalpkgBinary(), {"-intunewin", wrap.p.dir}, wrap.err);
    ASSERT_TRUE(process.valid()) << platform::win32::errorMessage(GetLastError());

    const bool running = wrap.toolIsRunning();
    if (running) {
        EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    }
    const DWORD waited = WaitForSingleObject(process.get(), 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    console.reset();

    ASSERT_TRUE(running) << "the tool never started: " << readFile(wrap.err);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    wrap.expectCleanedUp();
}

#else

// Ctrl+C in a terminal, or SIGTERM to the process group, while IntuneWinAppUtil.exe
// runs: the tool takes it and ends, and the packager removes the staging folder
// and the tool's partial output, then exits with 128 + the signal's number.
TEST(Build, AnInterruptDuringTheWrapLeavesNothingBehind) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir t;
        const InterruptedWrap wrap(t);
        const pid_t pid = startWithErrorsTo(veskalpkgBinary(), {"-intunewin", wrap.p.dir}, wrap.err,
                                            /*ownGroup=*/true);
        ASSERT_GT(pid, 0);

        const bool running = wrap.toolIsRunning();
        kill(-pid, running ? signal : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(running) << "the tool never started: " << readFile(wrap.err);
        ASSERT_TRUE(WIFEXITED(status))
            << "the packager was ended by " << strsignal(WTERMSIG(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        wrap.expectCleanedUp();
    }
}

#endif

// --- progress on a terminal ---

// A project whose package is large enough for progress lines and does not
// compress: its payload does not, and the stand-in NuGet client stores it. The
// staging folders go to `tmp`.
struct LargeWrap {
    explicit LargeWrap(const TempDir& t) : p(t) {
        standins.install("nuget");
        standins.install("IntuneWinAppUtil.exe");
        writeFile(p.path("payload/big.bin"), incompressibleBytes(kSize));
        makeDirs(t / "tmp");
        standins.env.setTempDirectory(t / "tmp");
    }
    static constexpr size_t kSize = 12 << 20;

    StandinFixture standins;
    const Project p;
};

// A log or pipe never receives what is redrawn in place: no carriage return, the
// lines of every earlier build and nothing else.
TEST(Build, NoProgressWithoutATerminal) {
    TempDir t;
    const LargeWrap wrap(t);
    for (const char* flag : {"-intunewin-builtin", "-intunewin"}) {
        const RunResult r = veskalpkg({flag, wrap.p.dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nCreated Tool-1.0.intunewin in " + wrap.p.path("build") + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(endsWith(r.err, G + "Done." + Y + "\n")) << r.err;
    }
}

#ifdef _WIN32

// Progress is shown where standard error is a console, and only there.
TEST(Console, OnlyAConsoleIsATerminal) {
    // Whether standard error is a terminal, with it set to `handle` meanwhile.
    const auto isTerminalWith = [](HANDLE handle) {
        const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, handle);
        const bool terminal = platform::isTerminal(platform::Stream::err);
        SetStdHandle(STD_ERROR_HANDLE, saved);
        return terminal;
    };
    TempDir t;
    platform::win32::Handle file(CreateFileW(platform::win32::widen(t / "err").c_str(),
                                             GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << platform::win32::errorMessage(GetLastError());
    EXPECT_FALSE(isTerminalWith(file.get()));

    if (underWine()) {
        GTEST_SKIP() << "a console Wine makes without a display has no screen buffer: console "
                        "mode calls fail on it (a Wine console on a terminal is seen as one)";
    }
    const OwnConsole console;
    ASSERT_TRUE(console.made()) << platform::win32::errorMessage(GetLastError());
    platform::win32::Handle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(screen.valid()) << platform::win32::errorMessage(GetLastError());
    EXPECT_TRUE(isTerminalWith(screen.get()));
}

#else

// The lines a log gets, with the staging folder's random name made constant.
std::string withoutStagingNames(const std::string& text) {
    return std::regex_replace(text, std::regex("intunewin_[0-9]+"), "intunewin_N");
}

struct TerminalRun {
    int exitCode = -1;
    std::string output;
};

// Runs veskalpkg with standard error on a pseudo-terminal, in raw mode so that
// line feeds arrive as written, and standard input and output on the null
// device. Returns everything written to the terminal.
TerminalRun runOnTerminal(const std::vector<std::string>& args) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        if (master >= 0) close(master);
        return run;
    }
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0) {
        ADD_FAILURE() << "cannot open the pseudo-terminal: " << std::strerror(errno);
        close(master);
        return run;
    }
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);

    const std::string binary = veskalpkgBinary();
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(terminal, 2);
        execv(binary.c_str(), pointers.data());
        _exit(127);
    }
    close(terminal);
    // Reading ends with EIO once no process holds the terminal open any more.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(master);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// What a terminal shows once all of `output` is written: a carriage return goes
// back to the start of the line, and what follows is written over what is there.
std::string screen(const std::string& output) {
    std::string shown;
    std::string line;
    size_t column = 0;
    for (const char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.erase(line.find_last_not_of(' ') + 1);
            shown += line + "\n";
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return shown + line;
}

// The lines drawn in place: what lies between two carriage returns (a line a
// log also gets ends in a line feed), blanks (the clearings) left out.
std::vector<std::string> drawnLines(const std::string& output) {
    std::vector<std::string> drawn;
    for (size_t at = output.find('\r'); at != std::string::npos;) {
        const size_t end = output.find_first_of("\r\n", at + 1);
        if (end == std::string::npos) break;
        std::string text = output.substr(at + 1, end - at - 1);
        text.erase(text.find_last_not_of(' ') + 1);
        if (output[end] == '\r' && !text.empty()) drawn.push_back(text);
        at = output.find('\r', end);
    }
    return drawn;
}

// On a terminal a person sees how far the staging copy and the built-in wrap
// are, on one line redrawn in place and cleared at the end: the screen then
// holds exactly the lines a log gets. With NO_COLOR no escape sequence at all is
// written.
TEST(Build, ProgressOnATerminal) {
    TempDir t;
    LargeWrap wrap(t);
    const std::string copying = "Copying Tool-1.0.nupkg: ";
    const std::string wrapping = "Wrapping Tool-1.0.nupkg: ";
    for (const bool builtin : {true, false}) {
        SCOPED_TRACE(builtin ? "built-in" : "IntuneWinAppUtil.exe");
        const char* flag = builtin ? "-intunewin-builtin" : "-intunewin";
        const TerminalRun shown = runOnTerminal({flag, wrap.p.dir});
        ASSERT_EQ(shown.exitCode, 0) << shown.output;
        const RunResult logged = veskalpkg({flag, wrap.p.dir});
        ASSERT_EQ(logged.exitCode, 0) << logged.err;
        EXPECT_EQ(withoutStagingNames(screen(shown.output)),
                  withoutStagingNames(screen(logged.err)));

        const std::vector<std::string> drawn = drawnLines(shown.output);
        ASSERT_FALSE(drawn.empty()) << shown.output;
        EXPECT_TRUE(startsWith(drawn.front(), copying)) << drawn.front();
        EXPECT_NE(drawn.front().find("% of 12 MiB"), std::string::npos) << drawn.front();
        bool wrapped = false;
        for (const std::string& line : drawn) {
            EXPECT_LE(line.size(), 79u) << line;
            EXPECT_TRUE(startsWith(line, copying) || (builtin && startsWith(line, wrapping)))
                << line;
            if (startsWith(line, wrapping)) {
                wrapped = true;
                EXPECT_NE(line.find("% of 24 MiB"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(wrapped, builtin);
    }

    wrap.standins.env.set("NO_COLOR", "1");
    const TerminalRun plain = runOnTerminal({"-intunewin-builtin", wrap.p.dir});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(plain.output.find('\033'), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("\r" + wrapping), std::string::npos) << plain.output;
}

#endif

TEST(Build, AMalformedDescriptionStopsTheBuildWithTheReadersMessage) {
    TempDir t;
    writeFile(t / "proj/payload/a", "");
    writeFile(t / "proj/build-info.yaml", "install_location: \"C:\\Windows\\Temp\"\n");
    const RunResult r = veskalpkg({t / "proj"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string prefix = R + "Error reading build-info.yaml: error parsing YAML: ";
    EXPECT_NE(r.err.find(prefix), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(t / "proj/tools"));
}

TEST(Build, ABadVersionStopsTheBuildBeforeAnythingIsGenerated) {
    TempDir t;
    writeFile(t / "proj/scripts/x.txt", "");
    writeFile(t / "proj/build-info.yaml", "product:\n  name: T\n");
    const RunResult r = veskalpkg({t / "proj"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(endsWith(
        r.err, R + "Error parsing version: invalid version part: \"\" is not a number" + Y + "\n"))
        << r.err;
    EXPECT_FALSE(fileExists(t / "proj/tools"));
}

// A link standing where the build writes the manifest, tools or a hook (left
// there by the user, or by anyone who could write to the project) is replaced,
// never written through: the files it points at stay as they were.
TEST(Build, LinksWhereGeneratedFilesGoAreReplacedNotFollowed) {
    if (!canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const struct {
        const char* link;  // in the project
        bool toFolder;
    } cases[] = {
        {"Tool.nuspec", false},
        {"tools", true},
        {"tools/chocolateyInstall.ps1", false},
        {"tools/chocolateyBeforeModify.ps1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t);
        writeFile(t / "outside/chocolateyInstall.ps1", "precious");
        writeFile(t / "outside/file.txt", "precious");
        makeDirs(dirName(p.path(c.link)));
        ASSERT_TRUE(createSymlink(c.toFolder ? t / "outside" : t / "outside/file.txt",
                                  p.path(c.link), c.toFolder));

        const RunResult r = veskalpkg({p.dir});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(packedManifest(p.path("build/Tool-1.0.nupkg")), kManifest);
        EXPECT_EQ(entryNames(t / "outside"),
                  (std::vector<std::string>{"chocolateyInstall.ps1", "file.txt"}));
        EXPECT_EQ(readFile(t / "outside/chocolateyInstall.ps1"), "precious");
        EXPECT_EQ(readFile(t / "outside/file.txt"), "precious");
    }
}

// A NUL cuts a path short at the system's boundary: this name would make the
// manifest's path the user's build-info.yaml, overwrite it and delete it at the end.
TEST(Build, AProductNameHoldingANulStopsTheBuildBeforeAnythingIsWritten) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    const std::string description =
        "product:\n"
        "  name: \"build-info.yaml\\0\"\n"
        "  version: '1.0'\n"
        "  identifier: Acme.Tool\n";
    writeFile(p.path("build-info.yaml"), description);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(endsWith(r.err, R +
                                    "Error reading build-info.yaml: invalid product name "
                                    "\"build-info.yaml\\x00\": it names the package and manifest "
                                    "files, so it must not hold a control character" +
                                    Y + "\n"))
        << r.err;
    EXPECT_EQ(readFile(p.path("build-info.yaml")), description);
    EXPECT_FALSE(fileExists(p.path("tools")));
    EXPECT_TRUE(standins.invocations().empty());
}

TEST(Scaffold, CreateWinsOverAProjectDirectory) {
    TempDir t;
    makeDirs(t / "other");
    const RunResult r = veskalpkg({"-create", t / "new", t / "other"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Creating new project at: " + (t / "new") + "\n" + G +
                         "New project created successfully!" + Y + "\n");
    EXPECT_EQ(entryNames(t / "new"),
              (std::vector<std::string>{"build-info.yaml", "payload", "scripts"}));
    EXPECT_TRUE(entryNames(t / "other").empty());
}

// A new project runs the installer put into its payload; payload files without
// one need an install location, and the build says so before writing anything.
TEST(Scaffold, AFreshProjectBuildsScriptOnlyThenRunsItsInstaller) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    ASSERT_EQ(veskalpkg({"-create", t / "p"}).exitCode, 0);

    RunResult r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = t / "p/build/NuPkgProjectName-1.0.0.nupkg";
    EXPECT_TRUE(fileExists(pkg));

    writeFile(t / "p/payload/app.txt", "x");
    r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(R + "Error checking payload folder: the payload holds files but no .exe "
                             "or .msi installer, and no install_location is set: name the folder "
                             "to copy the payload to in install_location, or add the installer" +
                         Y + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fileExists(t / "p/tools"));
    EXPECT_FALSE(fileExists(t / "p/NuPkgProjectName.nuspec"));

    // Stop before packing to look at the hook.
    writeFile(t / "p/payload/setup.exe", "MZ");
    RunOptions noNuGet;
    noNuGet.env["PATH"] = t / "empty-bin";
    r = veskalpkg({t / "p"}, noNuGet);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(t / "p/tools/chocolateyInstall.ps1"), golden("installer-hook.ps1"));
}

// What Chocolatey would do wrong with the package is refused before anything is
// written: a relative install location, a payload file named like a hook.
TEST(Build, AProjectChocolateyWouldMisuseIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string yaml;
        std::string payloadFile;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"relative install location", "install_location: Apps\\Tool\n", "app.txt",
         "Error reading build-info.yaml: invalid install location \"Apps\\\\Tool\": it must be an "
         "absolute Windows path (X:\\... or \\\\server\\share\\...), since anything else is taken "
         "relative to the folder Chocolatey runs in"},
        {"a variable", "install_location: '%ProgramFiles%\\Tool'\n", "app.txt",
         "Error reading build-info.yaml: invalid install location \"%ProgramFiles%\\\\Tool\": it "
         "must be an absolute Windows path (X:\\... or \\\\server\\share\\...), since anything else "
         "is taken relative to the folder Chocolatey runs in"},
        {"a hook in the payload", "", "sub/ChocolateyInstall.PS1",
         "Error checking payload folder: refusing the payload file PROJ: Chocolatey runs a file "
         "of that name found anywhere in the package in place of the package's own hook"},
    };
    for (const Case& c : cases) {
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t, c.yaml);
        writeFile(p.path("payload/" + c.payloadFile), "x");
        const RunResult r = veskalpkg({p.dir});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        std::string error = c.error;
        const size_t at = error.find("PROJ");
        if (at != std::string::npos) {
            error.replace(at, 4, quote(p.path("payload/" + c.payloadFile)));
        }
        EXPECT_NE(r.err.find(R + error + Y + "\n"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(entryNames(p.dir),
                  (std::vector<std::string>{"build", "build-info.yaml", "payload", "scripts"}))
            << c.name;
        EXPECT_TRUE(entryNames(p.path("build")).empty()) << c.name;
        EXPECT_TRUE(standins.invocations().empty()) << c.name;
    }
}

}  // namespace
}  // namespace veskalpkg::testing
