#include "project/build_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "tests/testutil.h"
#include "tests/unreadable_file.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project {
namespace {

using testing::makeDirs;
using testing::TempDir;
using testing::writeFile;

constexpr std::string_view kDescription =
    "product:\n  name: Tool\n  version: '1.0'\n  developer: Acme\n  identifier: Acme.Tool\n";

// A project folder with a build description and whatever a test adds.
struct Project {
    explicit Project(std::string_view extraYaml = "") {
        writeFile(path("build-info.yaml"), std::string(kDescription) + std::string(extraYaml));
    }
    std::string path(const std::string& relative = "") const {
        return relative.empty() ? t / "proj" : t / ("proj/" + relative);
    }
    void add(const std::string& relative, const std::string& bytes = "x") const {
        writeFile(path(relative), bytes);
    }
    Result<BuildPlan> plan(Packer packer = Packer::nugetClient) const {
        BuildRequest request;
        request.projectDir = path();
        request.packer = packer;
        return makeBuildPlan(request);
    }
    // The message of a plan that fails; "no error" when it is made.
    std::string failure() const {
        const auto r = plan();
        return r ? std::string("no error") : r.error().message();
    }
    TempDir t;
};

std::vector<std::string> listedFiles(const BuildPlan& plan) {
    std::vector<std::string> listed;
    const Result<void> r = plan.forEachPackageFile([&](const PackageFile& file) {
        listed.emplace_back(file.listedPath);
        return Result<void>();
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return listed;
}

std::string tool(std::string_view name) { return joinPath({"tools", name}); }

// Every output is named once, after the product, from the project folder as
// given: a spelling with ".." is cleaned like every other path of the build.
TEST(BuildPlan, NamesEveryPathOnceFromTheProjectFolder) {
    const Project p;
    p.add("payload/setup.exe");
    BuildRequest request;
    request.projectDir = p.t / "nope/../proj";
    const auto plan = makeBuildPlan(request);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->paths.projectDir, request.projectDir);
    EXPECT_EQ(plan->paths.payload, p.path("payload"));
    EXPECT_EQ(plan->paths.tools, p.path("tools"));
    EXPECT_EQ(plan->paths.manifest, p.path("Tool.nuspec"));
    EXPECT_EQ(plan->paths.package, p.path("build/Tool-1.0.0.nupkg"));
    EXPECT_EQ(plan->paths.intunewin, p.path("build/Tool-1.0.0.intunewin"));
    EXPECT_EQ(plan->paths.detection, p.path("build/Tool-1.0.0.detect.ps1"));
}

// The outputs carry the version as Chocolatey shows it and the manifest
// states it, whatever its spelling in the description.
TEST(BuildPlan, NamesTheOutputsByTheVersionsNormalForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"'01.02'", "Tool-1.2.0"},
        {"1.2.3.0", "Tool-1.2.3"},
        {"1.2.3.4", "Tool-1.2.3.4"},
        {"2.0-Beta.1", "Tool-2.0.0-Beta.1"},
    };
    for (const auto& [version, baseName] : cases) {
        TempDir t;
        writeFile(t / "proj/build-info.yaml",
                  "product:\n  name: Tool\n  version: " + version +
                      "\n  developer: Acme\n  identifier: Acme.Tool\n");
        writeFile(t / "proj/payload/setup.exe", "MZ");
        BuildRequest request;
        request.projectDir = t / "proj";
        const auto plan = makeBuildPlan(request);
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(plan->paths.baseName, baseName) << version;
        EXPECT_EQ(plan->paths.package, t / ("proj/build/" + baseName + ".nupkg")) << version;
    }
}

// The mode comes from whether the payload holds anything that is not a folder,
// at any depth, and from the install location.
TEST(BuildPlan, TheInstallModeFollowsThePayloadAndTheLocation) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // below payload
        std::vector<std::string> folders;
        std::string yaml;
        InstallMode mode;
    };
    const std::vector<Case> cases = {
        {"no payload", {}, {}, "postinstall_action: restart\n", InstallMode::scriptOnly},
        {"only empty folders",
         {},
         {"payload/a/b", "payload/c"},
         "postinstall_action: restart\n",
         InstallMode::scriptOnly},
        {"a location, but nothing to copy",
         {},
         {"payload"},
         "install_location: C:\\Apps\npostinstall_action: logout\n",
         InstallMode::scriptOnly},
        {"a deep installer", {"a/b/setup.exe"}, {}, "", InstallMode::installer},
        {"a blank location", {"setup.msi"}, {}, "install_location: '  '\n", InstallMode::installer},
        {"a location", {"app.exe"}, {}, "install_location: C:\\Apps\n", InstallMode::copy},
    };
    for (const Case& c : cases) {
        const Project p(c.yaml);
        makeDirs(p.path("scripts"));
        for (const std::string& folder : c.folders) makeDirs(p.path(folder));
        for (const std::string& file : c.files) p.add("payload/" + file);
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
        EXPECT_EQ(plan->mode, c.mode) << c.name;
        EXPECT_EQ(plan->payloadFiles.size(), c.files.size()) << c.name;
    }
    const Project copy("install_location: C:/Program Files/Acme\n");
    copy.add("payload/a.txt");
    EXPECT_EQ(copy.plan()->copyTarget, "C:\\Program Files\\Acme\\");
}

// A payload folder that is a link inside the project is judged as a link and
// packed as one entry, not entered.
TEST(BuildPlan, APayloadThatIsALinkIsOneEntry) {
    const Project p("install_location: C:\\Apps\n");
    makeDirs(p.path("empty"));
    if (!testing::createSymlink("empty", p.path("payload"), true)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const auto plan = p.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->mode, InstallMode::copy);
    EXPECT_EQ(listedFiles(*plan),
              (std::vector<std::string>{"payload", tool("chocolateyInstall.ps1"),
                                        tool("chocolateyUninstall.ps1")}));
}

// The package's files: the payload's entries in tree-walk order (links as entries
// of their own), then what the build writes into tools, in the order the
// package lists it.
TEST(BuildPlan, ListsThePackageFilesInTheirOrder) {
    const Project p("install_location: C:\\Apps\n");
    p.add("payload/b.txt");
    p.add("payload/A/x.txt");
    p.add("payload/a.txt");
    makeDirs(p.path("payload/empty"));
    p.add("scripts/postinstall-b.ps1");
    p.add("scripts/PreInstall.ps1");
    p.add("scripts/postinstall-a.ps1");
    const auto plan = p.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(
        listedFiles(*plan),
        (std::vector<std::string>{"payload/A/x.txt", "payload/a.txt", "payload/b.txt",
                                  tool("chocolateyInstall.ps1"), tool("chocolateyBeforeModify.ps1"),
                                  tool("chocolateyUninstall.ps1"), tool("PreInstall.ps1"),
                                  tool("postinstall-a.ps1"), tool("postinstall-b.ps1")}));
}

// A large payload's list goes to a scratch file, read back in the same order,
// and the scratch file goes with the plan.
TEST(BuildPlan, ALongFileListIsSpooledAndReadBackWhole) {
    const Project p("install_location: C:\\Apps\n");
    const testing::OwnTempDirectory tmp;
    // Long paths, so that a few thousand files fill the buffer twice over.
    const std::string folder = "payload/" + std::string(200, 'd') + "/";
    const size_t count = 2 * PayloadFileList::kBufferLimit / 200 + 1;
    const auto name = [&](size_t i) { return folder + std::to_string(100000 + i); };
    for (size_t i = 0; i < count; ++i) p.add(name(i), "");
    std::vector<std::string> listed;
    {
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        listed = listedFiles(*plan);
        listed = listedFiles(*plan);  // twice: each reader starts at the beginning
    }
    ASSERT_EQ(listed.size(), count + 2);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(listed[i], name(i));
    for (const std::string& entry : testing::entryNames(platform::tempDirectory())) {
        EXPECT_FALSE(
            startsWith(entry, "veskalpkg_") &&
            testing::fileExists(joinPath({platform::tempDirectory(), entry, "payload-files"})))
            << entry;
    }
}

// Chocolatey runs the first file named like a hook that it finds anywhere in the
// package folder; an installer-mode payload needs something to run.
TEST(BuildPlan, RefusesHookNamesAndInstallerModeWithoutAnInstaller) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // below payload
        bool copyMode;
        std::string refused;  // the file named in the refusal; empty: passes
    };
    const std::string noInstaller =
        "the payload holds files but no .exe or .msi installer, and no install_location is set: "
        "name the folder to copy the payload to in install_location, or add the installer";
    const std::vector<Case> cases = {
        {"an installer", {"readme.txt", "sub/Setup.EXE"}, false, ""},
        {"an MSI", {"x/y/z.Msi"}, false, ""},
        {"copy mode needs no installer", {"readme.txt"}, true, ""},
        {"no installer", {"readme.txt", "sub/setup.exe.txt"}, false, noInstaller},
        {"install hook",
         {"setup.exe", "a/b/chocolateyInstall.ps1"},
         false,
         "a/b/chocolateyInstall.ps1"},
        {"any letter case", {"CHOCOLATEYBEFOREMODIFY.PS1"}, true, "CHOCOLATEYBEFOREMODIFY.PS1"},
        {"uninstall hook",
         {"tools/chocolateyuninstall.ps1"},
         true,
         "tools/chocolateyuninstall.ps1"},
        {"a folder of a hook's name is no file", {"chocolateyInstall.ps1/readme.txt"}, true, ""},
        {"other names", {"chocolateyInstall.ps1.bak", "my-chocolateyInstall.ps1"}, true, ""},
    };
    for (const Case& c : cases) {
        const Project p(c.copyMode ? "install_location: C:\\Apps\n" : "");
        for (const std::string& file : c.files) p.add("payload/" + file);
        const std::string prefix = "Error checking payload folder: ";
        if (c.refused.empty()) {
            EXPECT_EQ(p.failure(), "no error") << c.name;
        } else if (c.refused == noInstaller) {
            EXPECT_EQ(p.failure(), prefix + noInstaller) << c.name;
        } else {
            EXPECT_EQ(p.failure(), prefix + "refusing the payload file " +
                                       quote(p.path("payload/" + c.refused)) +
                                       ": Chocolatey runs a file of that name found anywhere in "
                                       "the package in place of the package's own hook")
                << c.name;
        }
    }
}

// The installer is chosen when the package is built: the one .exe or .msi of the
// payload, or the one the project names; never one the hook would find first.
TEST(BuildPlan, ChoosesTheOneInstallerOrTheOneNamed) {
    const std::string prefix = "Error checking payload folder: ";
    {
        const Project p;
        p.add("payload/sub/Setup.MSI");
        p.add("payload/readme.txt");
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(plan->installer->relative, "sub/Setup.MSI");
        EXPECT_TRUE(plan->installer->isMsi);
    }
    {
        const Project p;
        for (const char* name : {"a.exe", "b.msi", "c/d.exe", "c/e.exe", "f.exe", "g.exe"}) {
            p.add(std::string("payload/") + name);
        }
        EXPECT_EQ(p.failure(),
                  prefix +
                      "the payload holds 6 installers (\"payload/a.exe\", \"payload/b.msi\", "
                      "\"payload/c/d.exe\", \"payload/c/e.exe\", \"payload/f.exe\" and 1 "
                      "more): name the one to run with installer: in build-info.yaml, by its "
                      "path inside payload");
    }
    for (const char* named : {"product/setup.msi", "Product\\SETUP.msi", "./product/setup.msi"}) {
        const Project p(std::string("installer: '") + named + "'\nsilent_args: /quiet\n");
        p.add("payload/redist/vc_redist.exe");
        p.add("payload/product/setup.msi");
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << named << ": " << plan.error().message();
        EXPECT_EQ(plan->installer->relative, "product/setup.msi") << named;
        EXPECT_EQ(plan->installer->silentArgs, "/quiet");
    }
    {
        const Project p("installer: readme.txt\n");
        p.add("payload/setup.exe");
        p.add("payload/readme.txt");
        EXPECT_EQ(p.failure(), prefix +
                                   "installer \"readme.txt\" is not an .exe or .msi in the "
                                   "payload: name one by its path inside payload, such as "
                                   "setup.msi or sub/setup.exe");
    }
    {
        const Project p("installer: setup.exe\ninstall_location: C:\\Apps\n");
        p.add("payload/setup.exe");
        EXPECT_EQ(p.failure(), prefix +
                                   "installer \"setup.exe\" is set, but install_location is "
                                   "too, so the payload is copied, not run: leave out one "
                                   "of them");
    }
}

// The lifecycle scripts are the plain files directly in scripts named
// preinstall*.ps1 or postinstall*.ps1 in any letter case, each kind in byte-wise
// order; any other file there is not run, and the build says so.
TEST(BuildPlan, FindsTheLifecycleScriptsAndWarnsAboutTheRest) {
    const Project p;
    for (const char* name : {"preinstall-2.ps1", "PreInstall-10.PS1", "preinstall",
                             "preinstall.ps1.txt", "postinstall.ps1", "POSTINSTALL-b.Ps1",
                             "xpreinstall.ps1", "PRE\xc4\xb0NSTALL.ps1", "uninstall.ps1"}) {
        p.add(std::string("scripts/") + name, "");
    }
    makeDirs(p.path("scripts/postinstall-dir.ps1"));
    p.add("scripts/sub/preinstall-nested.ps1", "");
    const auto plan = p.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(plan->scripts.preinstall,
              (std::vector<std::string>{"PRE\xc4\xb0NSTALL.ps1", "PreInstall-10.PS1",
                                        "preinstall-2.ps1"}));
    EXPECT_EQ(plan->scripts.postinstall,
              (std::vector<std::string>{"POSTINSTALL-b.Ps1", "postinstall.ps1"}));
    std::vector<std::string> notRun;
    for (const char* name :
         {"preinstall", "preinstall.ps1.txt", "uninstall.ps1", "xpreinstall.ps1"}) {
        notRun.push_back("Warning: " + p.path(std::string("scripts/") + name) +
                         " is not run: only preinstall*.ps1 and postinstall*.ps1 are");
    }
    EXPECT_EQ(plan->warnings, notRun);
}

// Without a lower bound any old version a source holds would do: the build
// says so, and goes on.
TEST(BuildPlan, WarnsOfADependencyWithoutAMinimum) {
    const std::string advice =
        ": with no minimum, Chocolatey is content with whatever old version a source holds; "
        "give the oldest version that serves as the minimum, as in \"a: 1.2.0\" (1.2.0 or "
        "later)";
    const std::pair<std::string, std::string> cases[] = {
        {"1.0", ""},
        {"'[1.0]'", ""},
        {"'(1.0,)'", ""},
        {"'[1.0,2.0)'", ""},
        {"", "any version"},
        {"''", "any version"},
        {"'(,2.0)'", "every version below 2.0.0"},
        {"'[,2.0]'", "every version up to 2.0.0"},
    };
    for (const auto& [versions, takes] : cases) {
        SCOPED_TRACE(versions);
        const Project p("  dependencies:\n    a: " + versions + "\n");
        p.add("payload/setup.exe");
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        if (takes.empty()) {
            EXPECT_TRUE(plan->warnings.empty()) << plan->warnings.front();
        } else {
            EXPECT_EQ(plan->warnings, (std::vector<std::string>{
                                          "Warning: the dependency \"a\" takes " + takes + advice}));
        }
    }
}

TEST(BuildPlan, ALinkInScriptsIsNoLifecycleScript) {
    const Project p;
    p.add("scripts/real.ps1", "");
    p.add("scripts/postinstall.ps1", "");
    if (!testing::createSymlink(p.path("scripts/real.ps1"), p.path("scripts/preinstall-link.ps1"),
                                false)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const auto plan = p.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_TRUE(plan->scripts.preinstall.empty());
}

// Windows PowerShell reads a script without a byte-order mark in the machine's
// ANSI code page: only non-ASCII text without a mark reads differently there.
TEST(BuildPlan, WarnsAboutNonAsciiScriptsWithoutAByteOrderMark) {
    struct Case {
        const char* name;
        std::string bytes;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"ASCII", "Write-Host 'x'\n", false},
        {"UTF-8 with a mark", std::string(kUtf8ByteOrderMark) + "Write-Host '\u0142'\n", false},
        {"UTF-16 with a mark", std::string("\xFF\xFEW\0\x42\x01", 6), false},
        {"UTF-8 without a mark", "Write-Host '\u0142'\n", true},
        {"code page 1250", "Write-Host '\xB3'\n", true},
        {"far into a long script", std::string(200000, '#') + "\n\u0142", true},
    };
    for (const Case& c : cases) {
        const Project p;
        p.add("scripts/postinstall.ps1", c.bytes);
        const auto plan = p.plan();
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
        EXPECT_EQ(plan->warnings,
                  c.warned ? std::vector<std::string>{"Warning: postinstall.ps1 holds non-ASCII "
                                                      "text without a byte-order mark, so Windows "
                                                      "PowerShell reads it in the machine's ANSI "
                                                      "code page: save it as UTF-8 with a "
                                                      "byte-order mark"}
                           : std::vector<std::string>{})
            << c.name;
    }
}

// Both kinds are packed into one folder and run by their names.
TEST(BuildPlan, RefusesScriptNamesTheHooksOrAWindowsFolderCannotCarry) {
    struct Case {
        std::vector<std::string> names;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"preinstall-[1].ps1"},
         "refusing the script \"preinstall-[1].ps1\": its name holds a wildcard character ([ ] * "
         "? or `), so Windows PowerShell cannot run it by its path"},
        {{"postinstall-`x.ps1"},
         "refusing the script \"postinstall-`x.ps1\": its name holds a wildcard character ([ ] * "
         "? or `), so Windows PowerShell cannot run it by its path"},
    };
#ifndef _WIN32
    // File names that only POSIX systems can hold: a Windows folder keeps only
    // one of two names that differ in letter case.
    const std::vector<Case> posixCases = {
        {{"preinstall-A.ps1", "PREINSTALL-a.ps1"},
         "refusing the scripts \"PREINSTALL-a.ps1\" and \"preinstall-A.ps1\": their names differ "
         "only in letter case, and the package holds both in one folder, where Windows takes "
         "them for one file"},
        {{"preinstall-\u0141.ps1", "PostInstall.ps1", "preinstall-\u0142.ps1"},
         "refusing the scripts \"preinstall-\u0141.ps1\" and \"preinstall-\u0142.ps1\": their "
         "names differ only in letter case, and the package holds both in one folder, where "
         "Windows takes them for one file"},
        {{"postinstall\nStart-Process calc\n#.ps1"},
         "refusing the script \"postinstall\\nStart-Process calc\\n#.ps1\": its name holds a line "
         "break, which would end its comment line in the hook and run the rest of the name as "
         "code"},
        {{"preinstall-*.ps1"},
         "refusing the script \"preinstall-*.ps1\": Windows cannot hold \"*\" in a file name"},
        {{"postinstall\tx.ps1"},
         "refusing the script \"postinstall\\tx.ps1\": Windows cannot hold a control character in "
         "a file name"},
    };
#else
    const std::vector<Case> posixCases;
#endif
    for (const auto* table : {&cases, &posixCases}) {
        for (const Case& c : *table) {
            const Project p;
            for (const std::string& name : c.names) p.add("scripts/" + name, "x\n");
            EXPECT_EQ(p.failure(), "Error including lifecycle scripts: " + c.message);
        }
    }
}

TEST(BuildPlan, AnUnreadableScriptFailsThePlan) {
    const Project p;
    p.add("scripts/postinstall-a.ps1", "a\n");
    p.add("scripts/postinstall-b.ps1", "secret\n");
    const std::string locked = p.path("scripts/postinstall-b.ps1");
    testing::UnreadableFile unreadable(locked);
    if (!unreadable.skipReason().empty()) GTEST_SKIP() << unreadable.skipReason();
    EXPECT_EQ(p.failure(), "Error including lifecycle scripts: failed to read postinstall-b.ps1: " +
                               platform::readFile(locked).error().message());
}

// tools is the build's: it writes the hooks there and removes the folder. What an
// earlier build left there may go; anything else is the project's own.
TEST(BuildPlan, AToolsFolderOfTheProjectsOwnIsRefused) {
    const std::string why =
        ": the build writes its hooks into tools and removes the folder when "
        "done; move it out of the project folder";
    {
        const Project p;
        p.add("scripts/postinstall.ps1");
        p.add("tools/chocolateyInstall.ps1");
        p.add("tools/postinstall.ps1");
        EXPECT_EQ(p.failure(), "no error");
    }
    for (const char* own : {"tools/notes.txt", "tools/chocolateyUninstall.ps1", "tools/sub/x"}) {
        const Project p;
        p.add("payload/setup.exe");
        p.add(own);
        const std::string named = startsWith(own, "tools/sub") ? "tools/sub" : own;
        EXPECT_EQ(p.failure(),
                  "Error verifying project structure: refusing " + quote(p.path(named)) + why)
            << own;
    }
    const Project file;
    file.add("scripts/postinstall.ps1");
    file.add("tools");
    EXPECT_EQ(file.failure(),
              "Error verifying project structure: refusing " + quote(file.path("tools")) + why);
    // A link there is the project's own too: the build would remove it.
    if (testing::canCreateSymlinks()) {
        const Project link;
        link.add("scripts/postinstall.ps1");
        writeFile(link.t / "mine/chocolateyInstall.ps1", "precious");
        ASSERT_TRUE(testing::createSymlink(link.t / "mine", link.path("tools"), true));
        EXPECT_EQ(link.failure(),
                  "Error verifying project structure: refusing " + quote(link.path("tools")) + why);
    }
}

#ifndef _WIN32
// A chain of folders with names of 255 bytes, deep enough that its full path is
// longer than the system takes, so that listing its far end fails even for root.
// Made and removed a step at a time from inside the chain.
class TooDeepFolder {
  public:
    static constexpr int kDepth = 20;

    explicit TooDeepFolder(const std::string& parent) : parent_(parent) {
        insideParent([&] {
            for (int i = 0; i < kDepth; ++i) {
                if (mkdir(kName.c_str(), 0777) != 0 || chdir(kName.c_str()) != 0) {
                    ADD_FAILURE() << "cannot make folder " << i << " of the chain";
                    return;
                }
            }
        });
    }
    ~TooDeepFolder() {
        insideParent([&] {
            int depth = 0;
            while (depth < kDepth && chdir(kName.c_str()) == 0) ++depth;
            for (; depth > 0; --depth) {
                if (chdir("..") != 0 || rmdir(kName.c_str()) != 0) return;
            }
        });
    }
    TooDeepFolder(const TooDeepFolder&) = delete;
    TooDeepFolder& operator=(const TooDeepFolder&) = delete;

    // The path of the first folder of the chain that cannot be listed.
    std::string firstUnlistable() const {
        std::string path = parent_;
        for (int i = 0; i < kDepth; ++i) {
            path += "/" + kName;
            if (!platform::listDirectory(path).ok()) return path;
        }
        return "";
    }

  private:
    // Runs `steps` with the parent as the current directory, then goes back.
    template <class Steps>
    void insideParent(const Steps& steps) {
        const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (back < 0) {
            ADD_FAILURE() << "cannot open the current directory";
            return;
        }
        if (chdir(parent_.c_str()) == 0) steps();
        if (fchdir(back) != 0) ADD_FAILURE() << "cannot return to the current directory";
        close(back);
    }

    const std::string kName = std::string(255, 'z');
    std::string parent_;
};
#endif

// A walk that fails, at its root or after many files, fails the plan with the
// walk's own reason, and nothing of the walk's list stays behind.
TEST(BuildPlan, AWalkErrorIsReported) {
    const Project p("install_location: C:\\Apps\n");
    const testing::OwnTempDirectory tmp;
    for (int i = 0; i < 3000; ++i) {
        p.add("payload/a/" + std::string(100, 'f') + std::to_string(i), "");
    }
    const std::string blocked = p.path("payload/z");
    makeDirs(blocked);
#ifdef _WIN32
    testing::UnreadableFile unlistable(blocked);
    if (!unlistable.skipReason().empty()) GTEST_SKIP() << unlistable.skipReason();
    const std::string cause = platform::listDirectory(blocked).error().message();
#else
    TooDeepFolder deep(blocked);
    const std::string unlistable = deep.firstUnlistable();
    ASSERT_FALSE(unlistable.empty());
    const std::string cause = platform::listDirectory(unlistable).error().message();
#endif
    EXPECT_EQ(p.failure(), "Error verifying project structure: " + cause);
    for (const std::string& name : testing::entryNames(platform::tempDirectory())) {
        EXPECT_FALSE(
            testing::fileExists(joinPath({platform::tempDirectory(), name, "payload-files"})))
            << name;
    }
}

// The manifest and the package are named after the product, and the manifest is
// deleted after the build: a name that points elsewhere would cost the user the
// file it points at.
TEST(BuildPlan, RefusesAProductNameThatIsAPath) {
    const Project p;
    writeFile(p.path("build-info.yaml"),
              "product:\n  name: payload/setup\n  version: '1.0'\n  developer: Acme\n"
              "  identifier: Acme.Tool\n");
    p.add("payload/setup.nuspec", "the user's file");
    EXPECT_EQ(p.failure(),
              "Error reading build-info.yaml: invalid product name \"payload/setup\": it names the "
              "package and manifest files, so it must not hold a path");
}

// Nothing to package is refused: a package that copies nothing, runs nothing and
// does nothing afterwards would install as done everywhere and change nothing.
TEST(BuildPlan, NothingToPackageIsRefused) {
    const Project p;
    makeDirs(p.path("payload/empty"));
    p.add("scripts/notes.txt");
    EXPECT_EQ(p.failure(),
              "Error checking payload folder: nothing to package: payload holds no files, scripts "
              "no preinstall*.ps1 or postinstall*.ps1, and postinstall_action is none: put the "
              "installer or the files to deploy into payload");
}

// The one version rule: what a package may carry, nothing else.
TEST(BuildPlan, TheVersionIsCheckedBeforeAnythingElseIsDecided) {
    const Project p;
    writeFile(p.path("build-info.yaml"),
              "product:\n  name: Tool\n  version: 1.2.3.4.5\n"
              "  developer: Acme\n  identifier: Acme.Tool\n");
    makeDirs(p.path("scripts"));
    EXPECT_EQ(p.failure(),
              "Error parsing version: invalid version \"1.2.3.4.5\": a package "
              "version has one to four numbers");
}

// What the build tells before it writes, a line per decision: the mode with
// what it runs or copies, the scripts, the action afterwards and who signs.
TEST(DescribePlan, ALinePerDecision) {
    const struct {
        const char* title;
        std::string yaml;
        std::vector<std::string> files;
        std::string certificateFile;
        std::vector<std::string> lines;
    } cases[] = {
        {"an installer, nothing else",
         "",
         {"payload/sub/setup.msi"},
         "",
         {"Installer mode: payload\\sub\\setup.msi, run with /qn /norestart", "Signing: none"}},
        {"a copy with scripts, then a restart",
         "install_location: C:\\Apps\npostinstall_action: Restart\n",
         {"payload/a.txt", "payload/b/c.txt", "scripts/preinstall-x.ps1",
          "scripts/postinstall.ps1"},
         "",
         {"Copy mode: 2 files to C:\\Apps\\",
          "Pre-install scripts, before an upgrade or uninstall: preinstall-x.ps1",
          "Post-install scripts: postinstall.ps1", "Then: restart", "Signing: none"}},
        {"scripts only, signed by subject",
         "signing_certificate: CN=Acme\n",
         {"scripts/postinstall.ps1"},
         "",
         {"Script-only", "Post-install scripts: postinstall.ps1",
          "Signing: the scripts and the package with the certificate CN=Acme",
          "Time stamps from: http://timestamp.digicert.com"}},
        {"a thumbprint alone",
         "signing_thumbprint: AB12\ntimestamp_url: http://ts.example\n",
         {"payload/setup.exe"},
         "",
         {"Installer mode: payload\\setup.exe, run with /S",
          "Signing: the scripts with the certificate of thumbprint AB12; the package is not signed",
          "Time stamps from: http://ts.example"}},
        {"a thumbprint and a subject",
         "signing_thumbprint: AB12\nsigning_certificate: CN=Acme\nsilent_args: /quiet\n",
         {"payload/setup.exe"},
         "",
         {"Installer mode: payload\\setup.exe, run with /quiet",
          "Signing: the scripts with the certificate of thumbprint AB12, the package with the "
          "certificate CN=Acme",
          "Time stamps from: http://timestamp.digicert.com"}},
        {"a certificate file",
         "",
         {"payload/setup.exe"},
         "sign.pfx",
         {"Installer mode: payload\\setup.exe, run with /S",
          "Signing: the scripts and the package with the certificate file sign.pfx",
          "Time stamps from: http://timestamp.digicert.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Project p(c.yaml);
        for (const std::string& file : c.files) p.add(file);
        BuildRequest request;
        request.projectDir = p.path();
        request.certificateFile = c.certificateFile;
        const auto plan = makeBuildPlan(request);
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(describePlan(*plan), c.lines);
    }
}

}  // namespace
}  // namespace veskalpkg::project
