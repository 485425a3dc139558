// The command line, the console and the scaffold: the built veskalpkg binary on
// small fixture projects, with whole outputs compared byte for byte.

#include <gtest/gtest.h>

#include <optional>

#include "driver/cli.h"
#include "platform/fs.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/text.h"
#include "veskalpkg_version.h"

namespace veskalpkg::testing {
namespace {

// ANSI colour sequences as they appear in captured output. The BuildMode and Scaffold tests expect
// them without passing options, so they count on an environment that forces colour: the Console
// test shows that a pipe gets none by default.
const std::string kRed = "\033[31m";
const std::string kGreen = "\033[32m";
const std::string kReset = "\033[0m";

// Without a project directory there is nothing to build: the usage of every
// flag, as for any malformed command line.
TEST(CommandLine, NoProjectDirectoryIsAMalformedLine) {
    // A flag alone is no better than an empty line: -verbose takes no value and names no folder,
    // so both lines must end in the same message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-verbose"}}) {
        const RunResult r = veskalpkg(args);
        EXPECT_EQ(r.exitCode, 2);
        // The expected usage comes from the driver's own usageText, given the binary's path, so a
        // reworded flag needs no change here; the sentence before it is fixed by this test.
        EXPECT_EQ(r.err,
                  "no project directory: name the project folder to build, or create one "
                  "with -create PATH\n" +
                      driver::usageText(veskalpkgBinary()));
        EXPECT_EQ(r.out, "");
    }
}

// Usage that was asked for goes to standard error too, as after a malformed line; what tells the
// two apart is the status, 0 here and 2 there.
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
    // The flag is tried alone, before a -create that would make a folder, and after another flag
    // with a project that does not exist. Status 0 on the last shows that the project is not even
    // looked for.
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
    // The first two rows break standard output in different ways: /dev/full accepts the open but
    // fails the write, while >&- hands over a closed descriptor. The /dev/null row is the control:
    // it proves that status 1 comes from the failed write and not from running through the shell.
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
        // After -c and its command line, sh takes the next argument as $0, here the binary's path.
        // The quotes keep a path with spaces whole, while the redirect stays unquoted so that the
        // shell acts on it: "$0" -version >/dev/full.
        const std::string line = std::string("\"$0\" ") + c.args + " " + c.redirect;
        const RunResult r = runProgram("/bin/sh", {"-c", line, veskalpkgBinary()});
        EXPECT_EQ(r.exitCode, c.status) << line << ": " << r.err;
        // The -h row is left out because its standard error is the full device, so no message
        // could come back through r.err.
        if (c.status == 1 && std::string(c.args) == "-version") {
            EXPECT_TRUE(r.err.rfind("veskalpkg: write standard output: ", 0) == 0) << r.err;
        }
    }
#endif
}

TEST(CommandLine, MalformedLinesExitWithTwo) {
    // One row for each way a line can fail to parse: an unknown flag, a missing value, a value
    // that is no boolean, and too many dashes. The folder proj is never created, as parsing fails
    // before a project matters.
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

// Colour is for people: a terminal gets it, a pipe or a log file does not,
// unless FORCE_COLOR asks for it; NO_COLOR turns it off everywhere.
TEST(Console, ColourOnlyForATerminalOrWhenForced) {
    const std::optional<std::string> unset;
    // The row with both variables set to 1 fixes the precedence: NO_COLOR beats FORCE_COLOR.
    const struct {
        std::optional<std::string> noColor;
        std::optional<std::string> forceColor;
        bool coloured;
    } cases[] = {
        {unset, unset, false},  // a pipe
        {unset, "", false},    {unset, "1", true}, {"1", "1", false}, {"", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("NO_COLOR=" + c.noColor.value_or("(unset)") +
                     " FORCE_COLOR=" + c.forceColor.value_or("(unset)"));
        RunOptions options;
        // Both variables are given in each case, even when unset, so that the row decides the
        // outcome and not the environment the tests were started in.
        options.env["NO_COLOR"] = c.noColor;
        options.env["FORCE_COLOR"] = c.forceColor;
        const std::string green = c.coloured ? kGreen : "";
        const std::string reset = c.coloured ? kReset : "";
        TempDir t;
        const RunResult created = veskalpkg({"-create", t / "p"}, options);
        EXPECT_EQ(created.exitCode, 0);
        // Just the start is compared, since the next steps follow it;
        // CreateWinsOverAProjectDirectory checks the whole text.
        EXPECT_TRUE(startsWith(created.err, "Creating new project at: " + (t / "p") + "\n" + green +
                                                "New project created successfully!" + reset + "\n"))
            << created.err;
    }
}

// Walks through the structure checks in their order, adding what the previous run missed. The
// colour wraps the error alone: the line naming the project stays plain, and the reset comes
// before the line feed.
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

    // An empty payload folder already satisfies the "either" check, so the second run gets as far
    // as the missing build-info.yaml.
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
    // Joined by hand so that the forward slashes, the trailing one included, reach the program as
    // typed.
    std::string written = t.path() + "/p/";
#ifdef _WIN32
    const std::string shown = t.path() + "\\p\\";
#else
    const std::string shown = written;
#endif
    const RunResult r = veskalpkg({"-verbose", written});
    // With -verbose the line is read from standard output, not standard error as in the test
    // above. Only this first line matters, as the project has no build-info.yaml and cannot build.
    // Without any line feed, npos + 1 wraps to 0 and the comparison fails on an empty string.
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
    // This needs the entry itself and not what it points to: a link that was followed would look
    // like a plain directory.
    EXPECT_FALSE(platform::entryAt(t / "proj/build")->isLink);
}

// With both a -create path and a project directory on the line, the project is scaffolded and the
// other folder stays empty: nothing is built or written there.
TEST(Scaffold, CreateWinsOverAProjectDirectory) {
    TempDir t;
    makeDirs(t / "other");
    const RunResult r = veskalpkg({"-create", t / "new", t / "other"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Creating new project at: " + (t / "new") + "\n" + kGreen +
                         "New project created successfully!" + kReset + "\n" + "Next:\n" +
                         "  1. edit " + (t / "new/build-info.yaml") +
                         ": the product's name, version, developer and identifier\n" +
                         "  2. put the installer (.exe or .msi) into " + (t / "new/payload") +
                         ", or the files to copy, with install_location set to where they go\n" +
                         "  3. build: veskalpkg " + (t / "new") + "\n");
    EXPECT_EQ(entryNames(t / "new"),
              (std::vector<std::string>{"build-info.yaml", "payload", "scripts"}));
    EXPECT_TRUE(entryNames(t / "other").empty());
}

// A new project runs the installer put into its payload; as it comes, with
// nothing to package, or with payload files but no installer and no install
// location, the build says so before writing anything.
TEST(Scaffold, AFreshProjectRunsTheInstallerPutIntoItsPayload) {
    TempDir t;
    StandinFixture standins;
    // No built-in flag is used below, so the builds need a NuGet client to be found.
    standins.install("nuget");
    ASSERT_EQ(veskalpkg({"-create", t / "p"}).exitCode, 0);

    RunResult r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(kRed + "Error checking payload folder: nothing to package"),
              std::string::npos)
        << r.err;

    writeFile(t / "p/payload/app.txt", "x");
    r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kRed +
                         "Error checking payload folder: the payload holds files but no .exe "
                         "or .msi installer, and no install_location is set: name the folder "
                         "to copy the payload to in install_location, or add the installer" +
                         kReset + "\n"),
              std::string::npos)
        << r.err;
    // NuPkgProjectName is the product name a scaffold starts with, so the nuspec would carry it.
    // Both paths are things a build writes into the project, and a refused one must not have
    // begun.
    EXPECT_FALSE(fileExists(t / "p/tools"));
    EXPECT_FALSE(fileExists(t / "p/NuPkgProjectName.nuspec"));

    // The stand-in client keeps the hook it packed.
    writeFile(t / "p/payload/setup.exe", "MZ");
    // The hook is read from the kept copy because a build removes its tools folder from the
    // project when it ends.
    standins.env.set("STANDIN_KEEP", t / "keep");
    // app.txt is still in the payload, so this also shows that an installer beside other files is
    // enough without install_location.
    r = veskalpkg({t / "p"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(t / "p/build/NuPkgProjectName-1.0.0.nupkg"));
    EXPECT_EQ(readFile(t / "keep/tools/chocolateyInstall.ps1"), golden("installer-hook.ps1"));
}

}  // namespace
}  // namespace veskalpkg::testing
