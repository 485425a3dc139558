// The command line, the console and the scaffold: the built veskalpkg binary on
// small fixture projects, with whole outputs compared byte for byte.

#include <gtest/gtest.h>

#include <optional>

#include "driver/cli.h"
#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "veskalpkg_version.h"

namespace veskalpkg::testing {
namespace {

const std::string kRed = "\033[31m";
const std::string kGreen = "\033[32m";
const std::string kReset = "\033[0m";

std::string usageMessage() {
    return "Usage: " + veskalpkgBinary() +
           " [options] <project_directory>\n"
           "  -intunewin    optional flag to build a .intunewin from the .nupkg\n"
           "  -create PATH  create a new project structure at PATH";
}

TEST(CommandLine, NoProjectDirectoryIsAFatalUsageMessage) {
    const RunResult r = veskalpkg({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kRed + usageMessage() + kReset + "\n");
    EXPECT_EQ(r.out, "");

    // -verbose moves every message to standard output.
    const RunResult v = veskalpkg({"-verbose"});
    EXPECT_EQ(v.exitCode, 1);
    EXPECT_EQ(v.out, kRed + usageMessage() + kReset + "\n");
    EXPECT_EQ(v.err, "");
}

TEST(CommandLine, HelpPrintsTheUsageTextAndSucceeds) {
    for (const char* flag : {"-h", "--help"}) {
        const RunResult r = veskalpkg({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, driver::usageText(veskalpkgBinary()));
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, VersionPrintsTheVersionAndDoesNothingElse) {
    TempDir t;
    const std::vector<std::string> lines[] = {
        {"-version"},
        {"--version", "-create", t / "new"},
        {"-verbose", "-version", t / "missing"},
    };
    for (const auto& args : lines) {
        const RunResult r = veskalpkg(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "veskalpkg " VESKALPKG_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fileExists(t / "new"));
}

// A version or usage text that never reached its reader is no success: a script
// that reads the version would otherwise go on with nothing.
TEST(CommandLine, AFailedWriteOfTheVersionOrUsageEndsWithOne) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that refuses every write";
#else
    if (!fileExists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    const struct {
        const char* args;
        const char* redirect;
        int status;
    } cases[] = {
        {"-version", ">/dev/full", 1},
        {"-version", ">&-", 1},
        {"-h", "2>/dev/full", 1},
        {"-version", ">/dev/null", 0},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("\"$0\" ") + c.args + " " + c.redirect;
        const RunResult r = runProgram("/bin/sh", {"-c", line, veskalpkgBinary()});
        EXPECT_EQ(r.exitCode, c.status) << line << ": " << r.err;
        if (c.status == 1 && std::string(c.args) == "-version") {
            EXPECT_TRUE(r.err.rfind("veskalpkg: write standard output: ", 0) == 0) << r.err;
        }
    }
#endif
}

TEST(CommandLine, MalformedLinesExitWithTwo) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-nope", "proj"}, "flag provided but not defined: -nope"},
        {{"-create"}, "flag needs an argument: -create"},
        {{"-verbose=maybe"}, "invalid boolean value \"maybe\" for -verbose: parse error"},
        {{"---x"}, "bad flag syntax: ---x"},
    };
    for (const auto& [args, message] : cases) {
        const RunResult r = veskalpkg(args);
        EXPECT_EQ(r.exitCode, 2) << message;
        EXPECT_EQ(r.err, message + "\n" + driver::usageText(veskalpkgBinary()));
        EXPECT_EQ(r.out, "");
    }
}

TEST(Console, NoColorSetAndNotEmptyLeavesTheColourSequencesOut) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"", true},
        {"1", false},
    };
    for (const auto& [noColor, coloured] : cases) {
        SCOPED_TRACE(noColor ? "NO_COLOR=\"" + *noColor + "\"" : "NO_COLOR unset");
        RunOptions options;
        options.env["NO_COLOR"] = noColor;
        const std::string red = coloured ? kRed : "";
        const std::string green = coloured ? kGreen : "";
        const std::string reset = coloured ? kReset : "";

        const RunResult usage = veskalpkg({}, options);
        EXPECT_EQ(usage.exitCode, 1);
        EXPECT_EQ(usage.err, red + usageMessage() + reset + "\n");

        TempDir t;
        const RunResult created = veskalpkg({"-create", t / "p"}, options);
        EXPECT_EQ(created.exitCode, 0);
        EXPECT_EQ(created.err, "Creating new project at: " + (t / "p") + "\n" + green +
                                   "New project created successfully!" + reset + "\n");
    }
}

TEST(BuildMode, ReportsAProjectWithoutItsEntries) {
    TempDir t;
    const std::string proj = t / "proj";
    makeDirs(proj);
    RunResult r = veskalpkg({proj});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Using project directory: " + proj + "\n" + kRed +
                         "Error verifying project structure: either 'payload' or 'scripts' "
                         "directory must exist in the project directory" +
                         kReset + "\n");

    makeDirs(proj + "/payload");
    r = veskalpkg({proj});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Using project directory: " + proj + "\n" + kRed +
                         "Error verifying project structure: 'build-info.yaml' file is missing "
                         "in the project directory" +
                         kReset + "\n");
    EXPECT_FALSE(fileExists(proj + "/build"));  // nothing was touched
}

TEST(BuildMode, ForwardSlashesInTheProjectPathBecomeTheSeparator) {
    TempDir t;
    makeDirs(t / "p/scripts");
    std::string written = t.path() + "/p/";
#ifdef _WIN32
    const std::string shown = t.path() + "\\p\\";
#else
    const std::string shown = written;
#endif
    const RunResult r = veskalpkg({"-verbose", written});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Using project directory: " + shown + "\n");
}

// A link named build must never cost its target a file, whatever the build
// does afterwards.
TEST(BuildMode, ALinkNamedBuildIsReplacedAndItsTargetKept) {
    TempDir t;
    writeFile(t / "mine/keep.txt", "precious");
    writeFile(t / "proj/payload/app.txt", "x");
    writeFile(t / "proj/build-info.yaml",
              "product:\n  name: T\n  version: '1.0'\n  developer: A\n  identifier: T\n"
              "install_location: C:\\Apps\n");
    if (!createSymlink(t / "mine", t / "proj/build", true)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const RunResult r = veskalpkg({"-nupkg-builtin", t / "proj"});
    EXPECT_NE(r.err.find(kGreen + "Build directory cleaned successfully." + kReset + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(t / "mine/keep.txt"), "precious");
    EXPECT_FALSE(platform::entryAt(t / "proj/build")->isLink);
}

TEST(Scaffold, CreateWinsOverAProjectDirectory) {
    TempDir t;
    makeDirs(t / "other");
    const RunResult r = veskalpkg({"-create", t / "new", t / "other"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Creating new project at: " + (t / "new") + "\n" + kGreen +
                         "New project created successfully!" + kReset + "\n");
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
    EXPECT_NE(r.err.find(kRed + "Error checking payload folder: the payload holds files but no .exe "
                             "or .msi installer, and no install_location is set: name the folder "
                             "to copy the payload to in install_location, or add the installer" +
                         kReset + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fileExists(t / "p/tools"));
    EXPECT_FALSE(fileExists(t / "p/NuPkgProjectName.nuspec"));

    // The stand-in client keeps the hook it packed.
    writeFile(t / "p/payload/setup.exe", "MZ");
    standins.env.set("STANDIN_KEEP", t / "keep");
    r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(t / "keep/tools/chocolateyInstall.ps1"), golden("installer-hook.ps1"));
}


}  // namespace
}  // namespace veskalpkg::testing
