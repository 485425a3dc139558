#include "intune/intunewin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intune/install_ps1.h"
#include "logging/logging.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_rules.h"
#include "tests/golden.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "tests/zip_reader.h"
#include "util/paths.h"
#include "util/text.h"

namespace veskalpkg::intune {
namespace {

using project::Wrapper;
using testing::entryNames;
using testing::Invocation;

// Wraps the package at `nupkgPath` as a build does: into the .intunewin beside
// it, with the tool found on PATH first when it is the wrapper.
Result<void> wrap(const std::string& nupkgPath, Wrapper wrapper = Wrapper::intuneWinAppUtil) {
    project::BuildPlan plan;
    plan.wrapper = wrapper;
    plan.paths.package = nupkgPath;
    plan.paths.intunewin = nupkgPath.substr(0, nupkgPath.rfind('.')) + ".intunewin";
    std::string tool;
    TRY_ASSIGN(tool, findWrapperTool(plan));
    return buildIntuneWin(plan, tool, nullptr);
}

// A package in a build folder, the stand-in tool alone on PATH and the system's
// temporary directory pointed at a folder of the test's own, so that every
// staging folder left behind is seen. The logger's lines are collected.
class IntuneWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = fx.dir / "tmp";
        build = fx.dir / "proj/build";
        nupkg = joinPath({build, "Tool-1.0.0.nupkg"});
        testing::makeDirs(tmp);
        testing::writeFile(nupkg, "nupkg bytes");
        fx.env.set("PATH", fx.bin());
        fx.env.unset("STANDIN_EXIT_INTUNEWINAPPUTIL");
        fx.env.setTempDirectory(tmp);
        savedLogger = logging::logger;
        logging::logger =
            logging::Logger([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { logging::logger = savedLogger; }

    testing::StandinFixture fx;
    std::string tmp, build, nupkg;
    std::vector<std::string> lines;
    logging::Logger savedLogger;
};

TEST_F(IntuneWinTest, WrapsPackageAndScriptAndRenamesTheResult) {
    const std::string tool = fx.install("IntuneWinAppUtil.exe");
    testing::writeFile(joinPath({build, "Tool-1.0.0.intunewin"}), "from an earlier run");

    const Result<void> wrapped = wrap(nupkg);
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().message();

    const std::vector<Invocation> runs = fx.invocations();
    ASSERT_EQ(runs.size(), 1u);
    const Invocation& run = runs[0];
    EXPECT_EQ(run.program, "intunewinapputil");
    EXPECT_TRUE(run.stdinNull);
    ASSERT_EQ(run.args.size(), 6u);
    const std::string staging = run.args[1];
    EXPECT_EQ(dirName(staging), tmp);
    const std::string stagingName = baseName(staging);
    ASSERT_TRUE(startsWith(stagingName, "intunewin_")) << staging;
    EXPECT_EQ(stagingName.find_first_not_of("0123456789", 10), std::string::npos) << staging;
    EXPECT_GT(stagingName.size(), 10u);
    const std::vector<std::string> args = {"-c", staging, "-s", "Install.ps1", "-o", build};
    EXPECT_EQ(run.args, args);
#ifdef _WIN32
    // The tool is started directly by its resolved path.
    const auto resolved = platform::lookPath("IntuneWinAppUtil.exe");
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(run.cmdline, platform::windowsCommandLine(*resolved, args));
#endif

    // The stand-in tool lists the staged folder and appends the setup file.
    const std::string script = testing::golden("Install.ps1");
    EXPECT_EQ(testing::readFile(joinPath({build, "Tool-1.0.0.intunewin"})),
              "Install.ps1 " + std::to_string(script.size()) +
                  "\nTool-1.0.0.nupkg 11\nUninstall.ps1 " +
                  std::to_string(testing::golden("Uninstall.ps1").size()) + "\n" + script);
    EXPECT_EQ(entryNames(build),
              (std::vector<std::string>{"Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
    EXPECT_EQ(testing::readFile(nupkg), "nupkg bytes");
    EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Running IntuneWinAppUtil.exe with args: " + listString(args) + "\n",
                         "Created Tool-1.0.0.intunewin in " + build + "\n"}));
}

// Windows PowerShell reads an unmarked file in the ANSI code page, where bytes
// of ordinary UTF-8 letters are quote characters.
TEST_F(IntuneWinTest, InstallPs1ForANonAsciiPackageNameIsMarkedAsUtf8) {
    fx.install("IntuneWinAppUtil.exe");
    const std::string named = joinPath({build, "\u0141\u00F3d\u017A \u0144-1.0.nupkg"});
    testing::writeFile(named, "nupkg bytes");
    const Result<void> wrapped = wrap(named);
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().message();
    const std::string script = "\xEF\xBB\xBF" + installPs1("\u0141\u00F3d\u017A \u0144-1.0.nupkg", {});
    const std::string result =
        testing::readFile(joinPath({build, "\u0141\u00F3d\u017A \u0144-1.0.intunewin"}));
    ASSERT_GE(result.size(), script.size());
    EXPECT_EQ(result.substr(result.size() - script.size()), script);
}

TEST_F(IntuneWinTest, MissingToolCreatesNothing) {
    const Result<void> r = wrap(nupkg);
    ASSERT_FALSE(r.ok());
    const auto lookup = platform::lookPath("IntuneWinAppUtil.exe");
    ASSERT_FALSE(lookup.ok());
    EXPECT_EQ(r.error().message(),
              "IntuneWinAppUtil.exe not found in PATH: " + lookup.error().message() +
                  "; or let veskalpkg wrap the package itself, without it: -intunewin-builtin");
    EXPECT_TRUE(startsWith(lookup.error().message(), "exec: \"IntuneWinAppUtil.exe\": "));
    EXPECT_TRUE(entryNames(tmp).empty());
    EXPECT_EQ(entryNames(build), std::vector<std::string>{"Tool-1.0.0.nupkg"});
    EXPECT_TRUE(lines.empty());
}

TEST_F(IntuneWinTest, ToolFailureRemovesStagingFolderAndPartialOutput) {
    fx.install("IntuneWinAppUtil.exe");
    fx.env.set("STANDIN_EXIT_INTUNEWINAPPUTIL", "3");
    // The tool got as far as starting its output.
    fx.env.set("STANDIN_CREATE_INTUNEWINAPPUTIL", joinPath({build, "Install.intunewin"}));
    const Result<void> r = wrap(nupkg);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "IntuneWinAppUtil.exe failed: exit status 3");
    EXPECT_EQ(fx.invocations().size(), 1u);
    EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";
    EXPECT_EQ(entryNames(build), std::vector<std::string>{"Tool-1.0.0.nupkg"});
}

constexpr Wrapper kWrappers[] = {Wrapper::intuneWinAppUtil, Wrapper::builtin};

TEST_F(IntuneWinTest, MissingPackageRemovesStagingFolder) {
    fx.install("IntuneWinAppUtil.exe");
    for (const Wrapper wrapper : kWrappers) {
        const Result<void> r = wrap(joinPath({build, "Other-1.0.nupkg"}), wrapper);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(startsWith(r.error().message(), wrapper == Wrapper::builtin
                                                        ? "failed to read nupkg: "
                                                        : "failed to copy nupkg into temp: "))
            << r.error().message();
        EXPECT_TRUE(fx.invocations().empty());
        EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";
    }
}

// The wrapper's Install.intunewin is no result until it has its final name: a
// rename that fails removes it with the staging folder.
TEST_F(IntuneWinTest, RenameFailureRemovesStagingFolderAndTheWrappersOutput) {
    fx.install("IntuneWinAppUtil.exe");
    // A non-empty folder where the result should go cannot be replaced by a file.
    testing::writeFile(joinPath({build, "Tool-1.0.0.intunewin", "keep.txt"}), "mine");
    for (const Wrapper wrapper : kWrappers) {
        const Result<void> r = wrap(nupkg, wrapper);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(startsWith(r.error().message(), "failed to rename .intunewin: "))
            << r.error().message();
        EXPECT_EQ(testing::readFile(joinPath({build, "Tool-1.0.0.intunewin", "keep.txt"})), "mine");
        EXPECT_TRUE(entryNames(tmp).empty()) << "staging folder left behind";
        EXPECT_EQ(entryNames(build),
                  (std::vector<std::string>{"Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}))
            << "Install.intunewin left behind";
    }
}

// The built-in writer needs no tool on PATH, reads the package where it lies and
// ends with the same message; its work folder goes as the staging folder does.
TEST_F(IntuneWinTest, BuiltinWrapperNeedsNoTool) {
    testing::writeFile(joinPath({build, "Tool-1.0.0.intunewin"}), "from an earlier run");
    const Result<void> wrapped = wrap(nupkg, Wrapper::builtin);
    ASSERT_TRUE(wrapped.ok()) << wrapped.error().message();
    EXPECT_TRUE(fx.invocations().empty());
    EXPECT_EQ(entryNames(build),
              (std::vector<std::string>{"Tool-1.0.0.intunewin", "Tool-1.0.0.nupkg"}));
    EXPECT_EQ(testing::readFile(nupkg), "nupkg bytes");
    EXPECT_TRUE(entryNames(tmp).empty()) << "staging or work folder left behind";
    EXPECT_EQ(lines, std::vector<std::string>{"Created Tool-1.0.0.intunewin in " + build + "\n"});

    const std::vector<testing::ReadEntry> entries =
        testing::readArchive(testing::readFile(joinPath({build, "Tool-1.0.0.intunewin"})));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "IntuneWinPackage/Contents/IntunePackage.intunewin");
    EXPECT_EQ(entries[1].name, "IntuneWinPackage/Metadata/Detection.xml");
}

// A package that cannot be written leaves no partial result, no staging and no
// work folder.
TEST_F(IntuneWinTest, BuiltinWriterFailureLeavesNothingBehind) {
    testing::writeFile(joinPath({build, "Install.intunewin", "keep.txt"}), "mine");
    const Result<void> r = wrap(nupkg, Wrapper::builtin);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(startsWith(r.error().message(), "failed to write .intunewin: "))
        << r.error().message();
    EXPECT_EQ(testing::readFile(joinPath({build, "Install.intunewin", "keep.txt"})), "mine");
    EXPECT_EQ(entryNames(build), (std::vector<std::string>{"Install.intunewin", "Tool-1.0.0.nupkg"}));
    EXPECT_TRUE(entryNames(tmp).empty()) << "staging or work folder left behind";
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace veskalpkg::intune
