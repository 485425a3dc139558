// A build from start to end: the steps it reports, what it leaves in the project
// after success, and that a build stopped by a check leaves the project as it was,
// while one that fails while writing removes what it wrote.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "logging/logging.h"
#include "platform/fs.h"
#include "platform/listing.h"
#include "tests/build_fixture.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::testing {
namespace {

TEST(Build, AProjectBecomesARenamedPackageAndTheScaffoldingGoes) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + packLine(p) +
                         "Renaming package: " + p.path("build/Acme.Tool.1.0.0.nupkg") + " to " +
                         p.path("build/Tool-1.0.0.nupkg") + "\n" +
                         "No signing certificate provided. Skipping signing.\n" + G +
                         "Tools directory removed successfully." + Y + "\n" + G +
                         "Package created successfully: " + p.path("build/Tool-1.0.0.nupkg") + Y +
                         "\n" + G + "Done." + Y + "\n");
    EXPECT_EQ(entryNames(p.path("build")), std::vector<std::string>{"Tool-1.0.0.nupkg"});
    // The stand-in packs the manifest's own bytes.
    EXPECT_EQ(packedManifest(p.path("build/Tool-1.0.0.nupkg")), kManifest);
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

// The client is probed with the other checks: without it nothing is written,
// and the previous package stays.
TEST(Build, WithoutNuGetNothingIsWritten) {
    TempDir t;
    StandinFixture standins;  // nothing installed: PATH holds only the empty bin folder
    const Project p(t);
    writeFile(p.path("build/Tool-0.9.nupkg"), "the last good package");
    const auto before = snapshot(p.dir);
    RunOptions options;
    options.env["PATH"] = standins.bin();

    const RunResult r = veskalpkg({p.dir}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Using project directory: " + p.dir + "\n" + B +
                         "Running: nuget [locals all -list]" + Y + "\n" + R +
                         "NuGet is not installed or not in PATH.\nYou can install it via "
                         "Chocolatey:\n  choco install nuget.commandline" +
                         Y + "\n");
    EXPECT_EQ(snapshot(p.dir), before);
}

// A failure while writing takes away what the build wrote: the hooks, the
// manifest, whatever the client left in build.
TEST(Build, AFailedPackRemovesWhatTheBuildWrote) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    standins.env.set("STANDIN_EXIT_NUGET_PACK", "1");
    standins.env.set("STANDIN_CREATE_NUGET_PACK", t / "proj/build/Acme.Tool.1.0.0.nupkg");
    const Project p(t);

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, stepsUpToTheManifest(p) + packLine(p) + R +
                         "Error creating package: exit status 1" + Y + "\n");
    EXPECT_EQ(entryNames(p.dir),
              (std::vector<std::string>{"build", "build-info.yaml", "payload", "scripts"}));
    EXPECT_TRUE(entryNames(p.path("build")).empty());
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
              stepsUpToTheManifest(p) + packLine(p) +
                  "Package matching pattern not found, using: " + p.path("build/Tool-1.0.0.nupkg") +
                  "\n" + R + "Package not found: " + p.path("build/Tool-1.0.0.nupkg") + Y + "\n");
    EXPECT_FALSE(fileExists(p.path("tools")));
    EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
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
    const std::string verified = "Using project directory: " + p.dir + "\n" + B +
                                 "Running: nuget [locals all -list]" + Y + "\n" + G +
                                 "Project structure verified. Proceeding with package creation..." +
                                 Y + "\n" + decisions();
    ASSERT_TRUE(startsWith(r.err, verified)) << r.err;
    const std::string fatal = r.err.substr(verified.size());
    EXPECT_TRUE(startsWith(fatal, R + "Error cleaning build directory: ")) << fatal;
    EXPECT_EQ(fatal.find("clean build directory", 10), std::string::npos)
        << "one prefix: " << fatal;
    EXPECT_NE(fatal.find(locked), std::string::npos) << fatal;
    EXPECT_EQ(fatal, lastLine(fatal)) << "one fatal line, then nothing";
    EXPECT_TRUE(endsWith(fatal, Y + "\n")) << fatal;
    EXPECT_EQ(standins.invocations().size(), 1u) << "the probe, and nothing after the clean";
    EXPECT_EQ(readFile(p.path("build/Acme.Tool.0.9.nupkg")), "old package");
    EXPECT_FALSE(fileExists(p.path("build/Tool-1.0.0.nupkg")));
    EXPECT_FALSE(fileExists(p.path("tools")));
}

// A folder standing at the package's final name cannot be replaced by the
// packed file; the build must not go on as if the package were there.
TEST(Build, AFailedRenameOfThePackageStopsTheRun) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    // Made by the client's pack, after build was emptied.
    standins.env.set("STANDIN_CREATE_NUGET_PACK", p.path("build/Tool-1.0.0.nupkg/keep.txt"));

    const RunResult r = veskalpkg({p.dir});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string packed = p.path("build/Acme.Tool.1.0.0.nupkg");
    const std::string final = p.path("build/Tool-1.0.0.nupkg");
    const std::string renaming = "Renaming package: " + packed + " to " + final + "\n";
    EXPECT_TRUE(startsWith(
        r.err, stepsUpToTheManifest(p) + packLine(p) + renaming + R + "Failed to rename package: "))
        << r.err;
    EXPECT_EQ(lastLine(r.err), r.err.substr(r.err.find(R + "Failed to rename package: ")));
    EXPECT_TRUE(entryNames(p.path("build")).empty()) << "what the build wrote stays there";
    EXPECT_FALSE(fileExists(p.path("tools")));
    EXPECT_FALSE(fileExists(p.path("Tool.nuspec")));
}

// Leftover hooks in tools do no harm to the package already built: the build
// warns and still succeeds. (tools cannot be removed: on Windows it is held open,
// elsewhere the project folder holding it belongs to another user.)
TEST(Build, AFailedRemovalOfToolsOnlyWarns) {
    TempDir t;
    StandinFixture standins;
    const ProjectWithLockedFolder fixture(t, "tools", "tools");
    if (!fixture.skipReason().empty()) GTEST_SKIP() << fixture.skipReason();
    const Project& p = fixture.project();
    const std::string& locked = fixture.locked();

    const RunResult r = veskalpkg({"-nupkg-builtin", p.dir});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string pkg = p.path("build/Tool-1.0.0.nupkg");
    // (The project prepared for an ordinary user's run holds other scripts than
    // the usual one: the steps before signing are not compared here.)
    const std::string before = G + "Directories created successfully." + Y + "\n" +
                               "No signing certificate provided. Skipping signing.\n" + W +
                               "Warning: Failed to remove tools directory: ";
    const std::string after =
        Y + "\n" + G + "Package created successfully: " + pkg + Y + "\n" + G + "Done." + Y + "\n";
    const size_t at = r.err.find(before);
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_TRUE(endsWith(r.err, after)) << r.err;
    const size_t from = at + before.size();
    ASSERT_LE(from + after.size(), r.err.size()) << r.err;
    const std::string cause = r.err.substr(from, r.err.size() - from - after.size());
    EXPECT_NE(cause.find(locked), std::string::npos) << cause;
    EXPECT_EQ(cause.find('\n'), std::string::npos) << cause;
    EXPECT_TRUE(fileExists(pkg));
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
                  "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n"
                  "  identifier: Acme.Tool\n");
        StandinFixture standins;
        standins.install("nuget");

        const RunResult r = veskalpkg({proj});
        EXPECT_EQ(r.exitCode, 1);
        if (name == "build") {
            EXPECT_NE(r.err.find("remove " + joinPath({proj, name}) +
                                 ": a symbolic link of the host system, which Wine cannot remove "
                                 "without deleting what it points to"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(R + "Error cleaning build directory: "), std::string::npos);
        } else {
            // tools is the build's own folder: one that is not is refused unopened.
            EXPECT_NE(r.err.find(R + "Error verifying project structure: refusing "),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(readFile(keep), "precious") << name;
    }
}

// A build that fails in a check changes nothing in the project: the last good
// package stays in build, and neither tools nor a manifest appear. Each case is
// a project with one mistake, and the message that names it.
TEST(Build, AFailedCheckLeavesTheProjectAsItWas) {
    struct Case {
        const char* name;
        std::string yaml;         // replaces build-info.yaml when not empty
        std::string payloadFile;  // added below payload when not empty
        std::string scriptFile;   // added below scripts when not empty
        std::string error;        // "PROJ/x": the quoted path of x in the project
    };
    const std::string kValid =
        "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n"
        "  identifier: Acme.Tool\n";
    const std::vector<Case> cases = {
        // The mistakes people make most, each named with where and how to mend it.
        {"a misspelt key", kValid + "instal_location: C:\\Apps\n", "", "",
         "Error reading build-info.yaml: unknown key \"instal_location\" (line 6, column 1): did "
         "you mean \"install_location\"?"},
        {"a key in the wrong letter case", kValid + "Install_Location: C:\\Apps\n", "", "",
         "Error reading build-info.yaml: unknown key \"Install_Location\" (line 6, column 1): keys "
         "are case-sensitive: did you mean \"install_location\"?"},
        {"a key under the wrong mapping", kValid + "  install_location: C:\\Apps\n", "", "",
         "Error reading build-info.yaml: \"install_location\" belongs at the top level, not under "
         "\"product\" (line 6, column 3)"},
        {"an action that is none of the four", kValid + "postinstall_action: reboot\n", "", "",
         "Error reading build-info.yaml: \"reboot\" is no postinstall_action: use none, logout or "
         "restart, or leave it empty (line 6, column 21)"},
        {"no name", "product:\n  version: '2.0.5'\n  developer: Acme\n  identifier: Acme.Tool\n",
         "", "",
         "Error reading build-info.yaml: missing under \"product\": \"name\" (each must be "
         "given, and not empty)"},
        {"a tab in the indentation", "product:\n\tname: Tool\n", "", "",
         "Error reading build-info.yaml: error parsing YAML: line 2, column 1: found character "
         "that cannot start any token\n  \tname: Tool\n  ^\nYAML indents with spaces only: replace "
         "the tab at the start of line 2 with spaces"},
        {"malformed YAML", "install_location: \"C:\\Windows\\Temp\"\n", "", "",
         "Error reading build-info.yaml: error parsing YAML: "},
        {"no version, no developer", "product:\n  name: T\n  identifier: Acme.Tool\n", "", "",
         "Error reading build-info.yaml: missing under \"product\": \"version\", \"developer\" "
         "(each must be given, and not empty)"},
        {"a version of no numbers", kValid + "  version: v1\n", "", "",
         "Error parsing version: invalid version part: \"v1\" is not a number"},
        {"five numbers", kValid + "  version: 1.2.3.4.5\n", "", "",
         "Error parsing version: invalid version \"1.2.3.4.5\": a package version has one to "
         "four numbers"},
        // A NUL cuts a path short at the system's boundary: this name would make
        // the manifest's path the user's build-info.yaml.
        {"a NUL in the name",
         "product:\n  name: \"build-info.yaml\\0\"\n  version: '1.0'\n  developer: Acme\n"
         "  identifier: Acme.Tool\n",
         "", "",
         "Error reading build-info.yaml: invalid product name \"build-info.yaml\\x00\": it names "
         "the package and manifest files, so it must not hold a control character"},
        {"relative install location", kValid + "install_location: Apps\\Tool\n", "", "",
         "Error reading build-info.yaml: invalid install location \"Apps\\\\Tool\": it must be an "
         "absolute Windows path (X:\\... or \\\\server\\share\\...), since anything else is taken "
         "relative to the folder Chocolatey runs in"},
        {"a variable", kValid + "install_location: '%ProgramFiles%\\Tool'\n", "", "",
         "Error reading build-info.yaml: invalid install location \"%ProgramFiles%\\\\Tool\": it "
         "must be an absolute Windows path (X:\\... or \\\\server\\share\\...), since anything "
         "else "
         "is taken relative to the folder Chocolatey runs in"},
        {"a hook in the payload", "", "sub/ChocolateyInstall.PS1", "",
         "Error checking payload folder: refusing the payload file "
         "\"PROJ/payload/sub/ChocolateyInstall.PS1\": Chocolatey runs a file of that name found "
         "anywhere in the package in place of the package's own hook"},
        {"two installers", "", "setup.msi", "",
         "Error checking payload folder: the payload holds 2 installers (\"payload/setup.exe\", "
         "\"payload/setup.msi\"): name the one to run with installer: in build-info.yaml, by its "
         "path inside payload"},
        {"a wildcard in a script's name", "", "", "postinstall-[1].ps1",
         "Error including lifecycle scripts: refusing the script \"postinstall-[1].ps1\": its name "
         "holds a wildcard character ([ ] * ? or `), so Windows PowerShell cannot run it by its "
         "path"},
        {"a file of the project's own in tools", "", "", "",
         "Error verifying project structure: refusing \"PROJ/tools/notes.txt\": the build writes "
         "its hooks into tools and removes the folder when done; move it out of the project "
         "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        StandinFixture standins;
        standins.install("nuget");
        const Project p(t);
        writeFile(p.path("build/Tool-0.9.nupkg"), "the last good package");
        if (!c.yaml.empty()) writeFile(p.path("build-info.yaml"), c.yaml);
        if (!c.payloadFile.empty()) writeFile(p.path("payload/" + c.payloadFile), "x");
        if (!c.scriptFile.empty()) writeFile(p.path("scripts/" + c.scriptFile), "x");
        if (startsWith(c.name, "a file of the project's own"))
            writeFile(p.path("tools/notes.txt"), "mine");
        const auto before = snapshot(p.dir);

        const RunResult r = veskalpkg({p.dir});
        EXPECT_EQ(r.exitCode, 1);
        std::string error = c.error;
        // "PROJ/x" is the path of x in the project, quoted as messages quote it.
        for (size_t at = error.find("\"PROJ/"); at != std::string::npos;
             at = error.find("\"PROJ/")) {
            const size_t end = error.find('"', at + 1);
            error.replace(at, end + 1 - at, quote(p.path(error.substr(at + 6, end - at - 6))));
        }
        EXPECT_NE(r.err.find(R + error), std::string::npos) << r.err;
        EXPECT_TRUE(endsWith(r.err, Y + "\n")) << "the message is the run's last";
        EXPECT_EQ(snapshot(p.dir), before);
        EXPECT_TRUE(standins.invocations().empty());
    }
}

// A link standing where the build writes the manifest or a hook (left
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
        EXPECT_EQ(packedManifest(p.path("build/Tool-1.0.0.nupkg")), kManifest);
        EXPECT_EQ(entryNames(t / "outside"),
                  (std::vector<std::string>{"chocolateyInstall.ps1", "file.txt"}));
        EXPECT_EQ(readFile(t / "outside/chocolateyInstall.ps1"), "precious");
        EXPECT_EQ(readFile(t / "outside/file.txt"), "precious");
    }
}

// Every step reads the plan: each folder of payload and scripts is listed once
// per build, by the walk that made it. (Run in this process, to count the
// listings the platform layer makes.)
TEST(Build, ListsEveryFolderOfThePayloadOnce) {
    TempDir t;
    const Project p(t);
    writeFile(p.path("payload/sub/deeper/x.txt"), "x");
    makeDirs(p.path("payload/empty"));
    writeFile(p.path("scripts/helpers/not-run.ps1"), "");
    std::map<std::string, int> listed;
    platform::observeListings([&](const std::string& dir) { ++listed[dir]; });
    const logging::Logger saved = logging::logger;
    const int status =
        driver::veskalpkgMain({"veskalpkg", "-nupkg-builtin", "-intunewin-builtin", p.dir});
    logging::logger = saved;
    platform::observeListings(nullptr);
    EXPECT_EQ(status, 0);
    for (const char* folder : {"payload", "payload/sub", "payload/sub/deeper", "payload/empty",
                               "scripts", "scripts/helpers"}) {
        EXPECT_EQ(listed[p.path(folder)], 1) << folder;
    }
}

// A manifest of many 64 KiB blocks, their boundaries inside file elements: the
// client packs every file it lists, and the entry check takes the package.
TEST(Build, AManifestOfManyBlocksListsEveryFileOnce) {
    TempDir t;
    StandinFixture standins;
    standins.install("nuget");
    const Project p(t);
    const std::string folder = "payload/" + std::string(150, 'd') + "/";
    constexpr int kFiles = 1500;  // some 450 KiB of manifest
    for (int i = 0; i < kFiles; ++i) writeFile(p.path(folder + std::to_string(i) + ".txt"), "");

    const RunResult r = veskalpkg({p.dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string manifest = packedManifest(p.path("build/Tool-1.0.0.nupkg"));
    EXPECT_GT(manifest.size(), size_t(6) << 16);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = folder + std::to_string(i) + ".txt";
        const std::string element =
            "\n    <file src=\"" + name + "\" target=\"" + name + "\"></file>";
        const size_t at = manifest.find(element);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(manifest.find(element, at + 1), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace veskalpkg::testing
