// End-to-end tests of whole builds: the built veskalpkg binary on fixture
// projects, with the stand-in programs first on PATH. Outputs are compared whole.

#include <gtest/gtest.h>

#include <regex>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::testing {
namespace {

const std::string G = "\033[32m";
const std::string B = "\033[34m";
const std::string R = "\033[31m";
const std::string W = "\033[33m";  // yellow: warnings
const std::string Y = "\033[0m";   // reset

const std::string kRule =
    "# \xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94"
    "\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2"
    "\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94"
    "\x80\xe2\x94\x80\n";

const std::string kSep(1, kPathSeparator);

// An installer-mode project: a payload with an installer and a nested file, one
// pre-install and one post-install script (the latter without a final line feed).
struct Project {
    explicit Project(const TempDir& t, const std::string& extraYaml = "") : dir(t / "proj") {
        writeFile(dir + kSep + native("payload/setup.exe"), "MZ");
        writeFile(dir + kSep + native("payload/sub/readme.txt"), "hello");
        writeFile(dir + kSep + native("scripts/preinstall-a.ps1"), "Write-Host 'pre'\n");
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
    "  </files>\n"
    "</package>";

// The installer-mode hook with the project's restart and post-install script.
const std::string kInstallHook = golden("installer-hook.ps1") +
                                 "\n"
                                 "shutdown /r /t 0\n"
                                 "\n"
                                 "# Post-install script: postinstall-b.ps1\n"
                                 "Write-Host 'post'\n";

// Marked as UTF-8: the rule lines are not ASCII.
const std::string kBeforeModifyHook =
    "\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\n"
    "Write-Verbose 'Running chocolateyBeforeModify.ps1'\n"
    "\n" +
    kRule + "# Contents of preinstall-a.ps1\nWrite-Host 'pre'\n" + kRule + "\n";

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

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = platform::listDirectory(dir);
    if (!entries) return {"<" + entries.error().message() + ">"};
    for (const auto& e : *entries) out.push_back(e.name);
    return out;
}

RunResult veskalpkg(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(veskalpkgBinary(), args, options);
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
    EXPECT_EQ(names(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
    // The stand-in packs the manifest's own bytes.
    EXPECT_EQ(readFile(p.path("build/Tool-1.0.nupkg")), kManifest);
    EXPECT_EQ(names(p.dir),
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
    EXPECT_TRUE(names(p.path("build")).empty());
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

// The run's final message: its last line, with the line feed.
std::string lastLine(const std::string& text) {
    if (text.size() < 2) return text;
    const size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// An old package in build that cannot be cleared away would be picked up by the
// rename (its name sorts before the new one) and shipped as this version, so a
// failed clean must stop the build before anything else runs.
TEST(Build, AFailedCleanOfBuildStopsTheRun) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    writeFile(p.path("build/Acme.Tool.0.9.nupkg"), "old package");
    const std::string locked = p.path("build/0-locked");
    makeDirs(locked);
    UnreadableFile unremovable(locked);  // a folder that cannot be listed cannot be emptied
    if (!unremovable.skipReason().empty()) GTEST_SKIP() << unremovable.skipReason();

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
    EXPECT_EQ(readFile(packed), kManifest);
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
        EXPECT_EQ(names(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
        EXPECT_TRUE(fileExists(p.path("Tool.nuspec")));  // the fatal exit skips its removal
    }
}

// Leftover hooks in tools do no harm to the package already built: the build
// warns and still succeeds.
TEST(Build, AFailedRemovalOfToolsOnlyWarns) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    const std::string locked = p.path("tools/locked");
    makeDirs(locked);
    UnreadableFile unremovable(locked);  // a folder that cannot be listed cannot be emptied
    if (!unremovable.skipReason().empty()) GTEST_SKIP() << unremovable.skipReason();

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
    EXPECT_EQ(readFile(pkg), kManifest);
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
    EXPECT_EQ(names(p.path("build")),
              (std::vector<std::string>{"Tool-1.0.intunewin", "Tool-1.0.nupkg"}));
    const std::string wrapLines =
        "User requested .intunewin generation. Wrapping .nupkg into .intunewin ...\n"
        "Running IntuneWinAppUtil.exe with args: \\[-c .*intunewin_[0-9]+ -s Install.ps1 -o " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
        "\\]\nCreated Tool-1.0.intunewin in " +
        std::regex_replace(p.path("build"), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") + "\n";
    EXPECT_TRUE(std::regex_search(r.err, std::regex(wrapLines))) << r.err;
    EXPECT_TRUE(endsWith(r.err, G + "Done." + Y + "\n")) << r.err;

    r = veskalpkg({p.dir, "-intunewin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(p.path("build")), std::vector<std::string>{"Tool-1.0.nupkg"});
    EXPECT_EQ(r.err.find("intunewin"), std::string::npos);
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
    EXPECT_NE(command.find("@'\n" + p.path("scripts/postinstall-b.ps1") + "\n" +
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
    EXPECT_EQ(readFile(pkg), kManifest + "signed\n");
    const auto calls = standins.invocations();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].args,
              (std::vector<std::string>{"sign", pkg, "-CertificateStoreLocation", "CurrentUser",
                                        "-CertificateStoreName", "My", "-CertificateSubjectName",
                                        "CN=Acme", "-Timestamper", "http://timestamp.digicert.com",
                                        "-TimestampHashAlgorithm", "sha256", "-Overwrite"}));
}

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

TEST(Scaffold, CreateWinsOverAProjectDirectory) {
    TempDir t;
    makeDirs(t / "other");
    const RunResult r = veskalpkg({"-create", t / "new", t / "other"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Creating new project at: " + (t / "new") + "\n" + G +
                         "New project created successfully!" + Y + "\n");
    EXPECT_EQ(names(t / "new"),
              (std::vector<std::string>{"build-info.yaml", "payload", "scripts"}));
    EXPECT_TRUE(names(t / "other").empty());
}

TEST(Scaffold, AFreshProjectBuildsScriptOnlyThenCopyMode) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    ASSERT_EQ(veskalpkg({"-create", t / "p"}).exitCode, 0);

    RunResult r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = t / "p/build/NuPkgProjectName-1.0.0.nupkg";
    EXPECT_TRUE(fileExists(pkg));

    // With a payload file the starter's install location, one backslash, selects
    // copy mode; stop before packing to look at the hook.
    writeFile(t / "p/payload/app.txt", "x");
    RunOptions noNuGet;
    noNuGet.env["PATH"] = t / "empty-bin";
    r = veskalpkg({t / "p"}, noNuGet);
    EXPECT_EQ(r.exitCode, 1);
    const std::string hook = readFile(t / "p/tools/chocolateyInstall.ps1");
    const std::string head = "$ErrorActionPreference = 'Stop'\n\n$installLocation = '\\'\n\n\nif (";
    EXPECT_EQ(hook.substr(0, head.size()), head);
}

}  // namespace
}  // namespace veskalpkg::testing
