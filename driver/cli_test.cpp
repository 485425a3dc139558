/*
 * Pins down the command line grammar and the exact wording of its messages. Most tests are tables:
 * each row is passed to parseCommandLine, and the outcome is compared before the options or the
 * error. The last test compares the whole usage text. The parser keeps no state between calls, so
 * rows and tests are independent of each other and of their order.
 */
#include "driver/cli.h"

#include <gtest/gtest.h>

namespace veskalpkg::driver {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// One accepted command line and what it must produce. Fields not listed here, such as jobs or
// json, are not compared.
struct ParseCase {
    std::vector<std::string> args;
    bool verbose;
    bool intunewin;
    std::string create;
    std::vector<std::string> positional;
};

TEST(ParseCommandLine, AcceptedForms) {
    // Repeated flags show that the last one wins, and "-create=" that an empty value is a value:
    // "p" stays positional. After "--" or a lone "-" nothing is read as a flag, though "--" itself
    // is dropped while "-" is kept as the project directory.
    const ParseCase cases[] = {
        {{"proj"}, false, false, "", {"proj"}},
        {{"-verbose", "--intunewin", "proj"}, true, true, "", {"proj"}},
        {{"-create", "new"}, false, false, "new", {}},
        {{"--create=new", "proj"}, false, false, "new", {"proj"}},
        // -create takes the next argument even when it begins with a dash.
        {{"-create", "-verbose"}, false, false, "-verbose", {}},
        {{"-create=", "p"}, false, false, "", {"p"}},
        {{"-create", "a", "-create", "b"}, false, false, "b", {}},
        {{"-verbose=false", "-intunewin=T", "p"}, false, true, "", {"p"}},
        {{"-verbose=1", "-verbose=0", "p"}, false, false, "", {"p"}},
        {{"-verbose", "false"}, true, false, "", {"false"}},  // a bool never takes the next one
        {{"--", "-verbose"}, false, false, "", {"-verbose"}},
        {{"-"}, false, false, "", {"-"}},
        {{"-intunewin=True", "-verbose=FALSE", "p"}, false, true, "", {"p"}},
    };
    for (const ParseCase& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        // ASSERT rather than EXPECT: a malformed result carries default options, so comparing them
        // would only add misleading failures. It also ends the test, so later rows are not run.
        ASSERT_EQ(parsed.outcome, Outcome::run) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.verbose, c.verbose) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.intunewin, c.intunewin) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.create, c.create) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.positional, c.positional) << ::testing::PrintToString(c.args);
    }
}

TEST(ParseCommandLine, MalformedLines) {
    // The rows cover the stages in which a line can fail: the syntax of a flag, its name, its
    // value, and last the number of positional arguments. "-create" alone therefore reports the
    // missing value, not the missing project directory. The row with a tab shows that quoted input
    // is escaped, which keeps the message on one line.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-nope=1"}, "flag provided but not defined: -nope"},
        {{"-Verbose"}, "flag provided but not defined: -Verbose"},
        {{"-create"}, "flag needs an argument: -create"},
        {{"-verbose=yes"}, "invalid boolean value \"yes\" for -verbose: parse error"},
        {{"-intunewin="}, "invalid boolean value \"\" for -intunewin: parse error"},
        {{"-verbose=a\tb"}, "invalid boolean value \"a\\tb\" for -verbose: parse error"},
        {{"---verbose"}, "bad flag syntax: ---verbose"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x", "proj"}, "bad flag syntax: --=x"},
        {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
        {{"-Version"}, "flag provided but not defined: -Version"},
        // Whatever follows the project directory would be ignored: a flag there
        // would build something else than asked.
        {{"proj", "-intunewin"},
         "\"-intunewin\" follows the project directory \"proj\": flags come first, the project "
         "directory last"},
        {{"-verbose", "proj", "more"},
         "\"more\" follows the project directory \"proj\": give one project directory, after the "
         "flags"},
        {{"-", "-verbose"},
         "\"-verbose\" follows the project directory \"-\": flags come first, the project "
         "directory last"},
        {{},
         "no project directory: name the project folder to build, or create one with -create "
         "PATH"},
        {{"-verbose"},
         "no project directory: name the project folder to build, or create one "
         "with -create PATH"},
    };
    // Both checks are EXPECT, so one wrong message does not hide the rows after it.
    for (const auto& [args, message] : cases) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        EXPECT_EQ(parsed.outcome, Outcome::malformed) << message;
        EXPECT_EQ(parsed.error, message);
    }
}

TEST(ParseCommandLine, VersionIsABooleanFlagLikeTheOthers) {
    // "-version" alone is accepted without a project directory. In the last row "false" is not its
    // value but the positional argument, so the flag stays on.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-version"}, true},
        {{"--version", "proj"}, true},
        {{"-verbose", "-version=true", "-create", "new"}, true},
        {{"-version", "-version=0", "proj"}, false},
        {{"-version", "false"}, true},
    };
    for (const auto& [args, version] : cases) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.outcome, Outcome::run) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.options.version, version) << ::testing::PrintToString(args);
    }
}

// The flag is its own option: the driver lets it imply -intunewin.
TEST(ParseCommandLine, IntunewinBuiltinFlag) {
    struct Case {
        std::vector<std::string> args;
        bool intunewin;
        bool builtin;
    };
    // The third row matters most: "-intunewin-builtin=1" with "-intunewin=0" must come back
    // exactly as given, since the parser does not apply the implication itself.
    const Case cases[] = {
        {{"-intunewin-builtin", "proj"}, false, true},
        {{"--intunewin-builtin=false", "-intunewin", "proj"}, true, false},
        {{"-intunewin-builtin=1", "-intunewin=0", "proj"}, false, true},
        {{"-intunewin-builtin", "-intunewin-builtin=F", "proj"}, false, false},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.outcome, Outcome::run) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.intunewin, c.intunewin) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.intunewinBuiltin, c.builtin) << ::testing::PrintToString(c.args);
        EXPECT_FALSE(parsed.options.verbose);
    }
    // Names match exactly, including case and the dash: a near miss is an unknown flag, not an
    // abbreviation.
    const std::pair<std::vector<std::string>, std::string> malformedCases[] = {
        {{"-intunewin-builtin=yes"},
         "invalid boolean value \"yes\" for -intunewin-builtin: parse error"},
        {{"-intunewin-Builtin"}, "flag provided but not defined: -intunewin-Builtin"},
        {{"-intunewinbuiltin"}, "flag provided but not defined: -intunewinbuiltin"},
    };
    for (const auto& [args, message] : malformedCases) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        EXPECT_EQ(parsed.outcome, Outcome::malformed) << message;
        EXPECT_EQ(parsed.error, message);
    }
}

// The flag stands alone: it neither asks for nor rules out a wrapping.
TEST(ParseCommandLine, NupkgBuiltinFlag) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-nupkg-builtin", "proj"}, true},
        {{"--nupkg-builtin=false", "proj"}, false},
        {{"-nupkg-builtin", "-nupkg-builtin=0", "proj"}, false},
    };
    for (const auto& [args, builtin] : cases) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.outcome, Outcome::run) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.options.nupkgBuiltin, builtin) << ::testing::PrintToString(args);
        // Neither wrapping option may change as a side effect, whether the flag is on or off.
        EXPECT_FALSE(parsed.options.intunewin);
        EXPECT_FALSE(parsed.options.intunewinBuiltin);
    }
}

// The threads that compress: a number from 1 to 64, 0 (one per processor)
// when not given.
TEST(ParseCommandLine, JobsFlag) {
    // The last row gives the flag twice, in both forms: the later value wins, and its leading zero
    // is read as decimal, so "07" is 7.
    const std::pair<std::vector<std::string>, size_t> accepted[] = {
        {{"proj"}, 0},
        {{"-jobs", "1", "proj"}, 1},
        {{"--jobs=64", "proj"}, 64},
        {{"-jobs=3", "-jobs", "07", "proj"}, 7},
    };
    for (const auto& [args, jobs] : accepted) {
        const ParsedCommandLine parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.outcome, Outcome::run) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.options.jobs, jobs) << ::testing::PrintToString(args);
    }
    // Just outside the range on both sides, then text that is not a plain number. "-1" is taken as
    // the value despite its dash, and the last one is too long for any integer type, so it must be
    // refused before it is converted.
    for (const char* value : {"0", "65", "-1", "2x", "", "999999999999999999999"}) {
        const ParsedCommandLine parsed = parseCommandLine({"-jobs", value, "proj"});
        EXPECT_EQ(parsed.outcome, Outcome::malformed) << value;
        EXPECT_EQ(parsed.error, "invalid value \"" + std::string(value) +
                                    "\" for flag -jobs: give a number of threads from 1 to 64");
    }
    // With no argument left the value is missing rather than invalid, hence the other message.
    EXPECT_EQ(parseCommandLine({"-jobs"}).error, "flag needs an argument: -jobs");
}

TEST(ParseCommandLine, HelpFlags) {
    // Help needs no row in the flag table and takes one or two dashes like the others. The
    // "-verbose" before it and the "proj" after it must not change the outcome.
    for (const char* flag : {"-h", "--help", "-help", "-h=1"}) {
        EXPECT_EQ(parseCommandLine({"-verbose", flag, "proj"}).outcome, Outcome::help) << flag;
    }
}

TEST(UsageText, ListsTheFlagsAlphabetically) {
    // Compared as one string, so a new flag, a reworded help text or a changed order has to be
    // repeated here. Switches stand alone, while flags with a value show "string", or "int" for
    // -jobs.
    EXPECT_EQ(usageText("veskalpkg"),
              "Usage of veskalpkg:\n"
              "  -certificate-file string\n"
              "    \tSign the scripts and the package with the certificate of this PKCS#12 (PFX) "
              "file, its password in the environment variable VESKALPKG_CERTIFICATE_PASSWORD\n"
              "  -create string\n"
              "    \tCreate a new project structure at the specified path\n"
              "  -intunewin\n"
              "    \tAlso generate a .intunewin from the built .nupkg\n"
              "  -intunewin-builtin\n"
              "    \tGenerate the .intunewin with the built-in writer instead of "
              "IntuneWinAppUtil.exe (implies -intunewin)\n"
              "  -jobs int\n"
              "    \tCompress with the built-in writers on this many threads, 1 to 64 (default: "
              "one per processor)\n"
              "  -json\n"
              "    \tEnd with one JSON object on standard output: what was built, or the error\n"
              "  -nupkg-builtin\n"
              "    \tWrite the .nupkg with the built-in writer instead of the NuGet client\n"
              "  -verbose\n"
              "    \tEnable verbose logging\n"
              "  -version\n"
              "    \tPrint the version and exit\n");
}

}  // namespace
}  // namespace veskalpkg::driver
