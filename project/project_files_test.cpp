#include "project/project_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/testutil.h"
#include "util/paths.h"
#include "util/text.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace veskalpkg::project {
namespace {

using testing::makeDirs;
using testing::TempDir;
using testing::writeFile;

TEST(WindowsNameProblem, TheCharactersAndEndingsWindowsCannotHold) {
    for (const char* name : {"a.txt", "a b.txt", ".hidden", "\xc3\xbc.txt", "[x].txt", "a;b,c=d",
                             "a%20b", "~a", "x'y", "..a", "console.txt", "com0", "com10.txt",
                             "lpt.txt", "nul-x", "auxiliary", "x.nul", "conf"}) {
        EXPECT_FALSE(windowsNameProblem(name).has_value()) << name;
    }
    const struct {
        std::string name;
        std::string problem;
    } refused[] = {
        {"*", R"(Windows cannot hold "*" in a file name)"},
        {"?.txt", R"(Windows cannot hold "?" in a file name)"},
        {"a<b", R"(Windows cannot hold "<" in a file name)"},
        {"a>b", R"(Windows cannot hold ">" in a file name)"},
        {"a:b", R"(Windows cannot hold ":" in a file name)"},
        {"a\"b", R"(Windows cannot hold "\"" in a file name)"},
        {"a|b", R"(Windows cannot hold "|" in a file name)"},
        {"a\\b", R"(Windows cannot hold "\\" in a file name)"},
        {"a\tb", "Windows cannot hold a control character in a file name"},
        {"a\x1f", "Windows cannot hold a control character in a file name"},
        {"a\x7f", "Windows cannot hold a control character in a file name"},
        {"trail.", "Windows cannot hold a file name that ends in a dot"},
        {"trail ", "Windows cannot hold a file name that ends in a space"},
        // Device names, in any letter case, with any extension, spaces before it.
        {"CON", R"(Windows takes the name "CON" for the device CON: rename it)"},
        {"prn.txt", R"(Windows takes the name "prn.txt" for the device PRN: rename it)"},
        {"Aux.h", R"(Windows takes the name "Aux.h" for the device AUX: rename it)"},
        {"nul", R"(Windows takes the name "nul" for the device NUL: rename it)"},
        {"nul.tar.gz", R"(Windows takes the name "nul.tar.gz" for the device NUL: rename it)"},
        {"com1.txt", R"(Windows takes the name "com1.txt" for the device COM1: rename it)"},
        {"COM9", R"(Windows takes the name "COM9" for the device COM9: rename it)"},
        {"lpt5.log", R"(Windows takes the name "lpt5.log" for the device LPT5: rename it)"},
        {"Com1 .log", R"(Windows takes the name "Com1 .log" for the device COM1: rename it)"},
    };
    for (const auto& c : refused) {
        const auto problem = windowsNameProblem(c.name);
        ASSERT_TRUE(problem.has_value()) << quote(c.name);
        EXPECT_EQ(*problem, c.problem) << quote(c.name);
    }
}

// A project with a payload and a script, all plain.
struct Fixture {
    Fixture() {
        writeFile(proj("payload/app.exe"), "MZ");
        writeFile(proj("payload/sub/data.txt"), "x");
        writeFile(proj("scripts/postinstall.ps1"), "Write-Host 'post'");
        writeFile(proj("build-info.yaml"), "product:\n  name: Tool\n");
        writeFile(t / "outside/secret.txt", "secret");
        writeFile(t / "outside/evil.ps1", "outside");
    }
    std::string proj(const std::string& relative = "") const {
        return relative.empty() ? t / "proj" : t / ("proj/" + relative);
    }
    std::string refusal(const std::string& relative, const std::string& why) const {
        return "refusing " + quote(proj(relative)) + ": " + why;
    }
    std::string resolved(const std::string& relative) const {
        return *platform::resolvePath(t / relative);
    }
    TempDir t;
};

TEST(CheckProjectFiles, PlainFilesAndFoldersPass) {
    const Fixture f;
    const auto r = checkProjectFiles(f.proj());
    EXPECT_TRUE(r.ok()) << r.error().message();
    // Neither payload nor scripts is needed.
    TempDir empty;
    writeFile(empty / "build-info.yaml", "");
    EXPECT_TRUE(checkProjectFiles(empty.path()).ok());
}

// A link in payload would put its target's bytes into the package (the agent's
// secrets, /proc/self/environ, a CI checkout's token in .git/config); one in
// scripts would be handed to the signing command, which rewrites what it points
// to. Only links into payload and scripts pass, to what may be packed there.
TEST(CheckProjectFiles, LinksMayLeadOnlyIntoPayloadAndScripts) {
    if (!testing::canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const struct {
        const char* title;
        std::string link;    // in the project
        std::string target;  // as the link holds it
        bool directory;
        std::string problem;  // empty: it passes
    } cases[] = {
        {"a file outside", "payload/secrets", "../../outside/secret.txt", false, "outside"},
        {"a folder outside", "payload/sub/all", "../../../outside", true, "outside"},
#ifndef _WIN32
        {"an absolute path outside", "payload/abs", "/etc/passwd", false, "outside"},
#endif
#ifdef __linux__
        {"the process's environment", "payload/env", "/proc/self/environ", false, "outside"},
#endif
        {"a script outside", "scripts/postinstall-x.ps1", "../../outside/evil.ps1", false,
         "outside"},
        {"a script folder outside", "scripts/more", "../../outside", true, "outside"},
        {"payload itself outside", "payload", "../outside", true, "outside"},
        {"scripts itself outside", "scripts", "../outside", true, "outside"},
        {"a target that is missing", "payload/gone", "../nothing-here", false, "unresolved"},
        {"a file inside", "payload/copy.exe", "app.exe", false, ""},
        {"a script from payload", "payload/post.ps1", "../scripts/postinstall.ps1", false, ""},
        {"a payload file from scripts", "scripts/app.exe", "../payload/app.exe", false, ""},
        {"a folder of scripts", "scripts/again", "../payload/sub", true, ""},
        {"the CI checkout's configuration", "payload/notes.txt", "../.git/config", false,
         "elsewhere"},
        {"the description", "payload/info.yaml", "../build-info.yaml", false, "elsewhere"},
        {"an earlier build", "payload/old.nupkg", "../build/old.nupkg", false, "elsewhere"},
        {"the project itself", "scripts/project", "..", true, "elsewhere"},
        {"a folder in payload", "payload/again", "sub", true, "folder"},
        {"payload as a folder of the project", "payload", "shared/payload", true, ""},
        {"payload as the project's .git", "payload", ".git", true, "not its own"},
        {"scripts as the project's build", "scripts", "build", true, "not its own"},
        {"scripts as the project itself", "scripts", ".", true, "not its own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Fixture f;
        writeFile(f.proj(".git/config"), "[http]\n\textraheader = AUTHORIZATION: basic c2VjcmV0\n");
        writeFile(f.proj("build/old.nupkg"), "PK");
        writeFile(f.proj("build/x"), "x");
        writeFile(f.proj("shared/payload/app.exe"), "MZ");
        if (c.link == "payload" || c.link == "scripts") {
            ASSERT_TRUE(platform::removeTree(f.proj(c.link)).ok());
        }
        ASSERT_TRUE(testing::createSymlink(c.target, f.proj(c.link), c.directory));
        const auto r = checkProjectFiles(f.proj());
        if (c.problem.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r.ok());
        const auto target = platform::resolvePath(f.proj(c.link));
        const std::string to = target ? "a link to " + quote(*target) : "";
        if (c.problem == "outside") {
            EXPECT_EQ(r.error().message(),
                      f.refusal(c.link, to + ", outside the project directory"));
        } else if (c.problem == "elsewhere") {
            EXPECT_EQ(r.error().message(),
                      f.refusal(c.link, to + ", which is in the project but outside payload and "
                                             "scripts: a link may lead only into them"));
        } else if (c.problem == "folder") {
            EXPECT_EQ(r.error().message(),
                      f.refusal(c.link, "a link to the folder " + quote(*target) +
                                            ": a package holds files, so link each file or copy "
                                            "the folder"));
        } else if (c.problem == "not its own") {
            EXPECT_EQ(
                r.error().message(),
                f.refusal(c.link, to + ", which is not a folder of the project's own: link it "
                                       "to a folder of the project other than build, tools "
                                       "and a hidden one"));
        } else {
            EXPECT_TRUE(startsWith(r.error().message(),
                                   f.refusal(c.link, "a link whose target cannot be resolved: ")))
                << r.error().message();
        }
    }
}

// Through a link to the project, links inside it still count as inside.
TEST(CheckProjectFiles, AProjectReachedThroughALinkJudgesItsLinksByTheRealFolder) {
    if (!testing::canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const Fixture f;
    ASSERT_TRUE(testing::createSymlink("app.exe", f.proj("payload/copy.exe"), false));
    ASSERT_TRUE(testing::createSymlink(f.proj(), f.t / "via", true));
    const auto r = checkProjectFiles(f.t / "via");
    EXPECT_TRUE(r.ok()) << r.error().message();
}

// Payload names become file names on the managed machines; a name Windows cannot
// hold would also reach NuGet as a wildcard (* and ?). Script names are not
// packed, so they are not held to it.
TEST(CheckProjectFiles, PayloadNamesWindowsCannotHoldAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows itself cannot create such names";
#else
    for (const char* name : {"*", "?.txt", "sub/a:b", "trail.", "a\\b"}) {
        SCOPED_TRACE(name);
        const Fixture f;
        writeFile(f.proj(std::string("payload/") + name), "x");
        const auto r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal(std::string("payload/") + name,
                                                 *windowsNameProblem(baseName(std::string(name)))));
    }
    const Fixture f;
    makeDirs(f.proj("payload/dir?"));
    EXPECT_FALSE(checkProjectFiles(f.proj()).ok()) << "a folder's name counts too";
    const Fixture g;
    writeFile(g.proj("scripts/notes?.txt"), "x");
    EXPECT_TRUE(checkProjectFiles(g.proj()).ok());
#endif
}

// Opening a FIFO blocks until someone writes to it; opening a device reads the
// hardware. Refused wherever the build reads, without being opened (the check
// would otherwise never return).
TEST(CheckProjectFiles, DevicesFifosAndSocketsAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and sockets in a folder are POSIX";
#else
    const std::string why = "a device, FIFO or socket, which the build never opens";
    for (const char* where : {"payload/fifo", "payload/sub/fifo", "scripts/postinstall-f.ps1"}) {
        SCOPED_TRACE(where);
        const Fixture f;
        ASSERT_EQ(mkfifo(f.proj(where).c_str(), 0644), 0);
        const auto r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal(where, why));
    }
    {
        const Fixture f;
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = f.proj("payload/sock");
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        path.copy(addr.sun_path, path.size());
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        close(sock);
        const auto r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal("payload/sock", why));
    }
    {
        const Fixture f;
        ASSERT_TRUE(platform::removeTree(f.proj("build-info.yaml")).ok());
        ASSERT_EQ(mkfifo(f.proj("build-info.yaml").c_str(), 0644), 0);
        const auto r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal("build-info.yaml", why));
    }
    if (testing::fileExists("/dev/null") && testing::canCreateSymlinks()) {
        const Fixture f;
        ASSERT_TRUE(testing::createSymlink("/dev/null", f.proj("payload/null"), false));
        EXPECT_FALSE(checkProjectFiles(f.proj()).ok()) << "a link to a device";
    }
    if (testing::canCreateSymlinks()) {
        // Behind a link inside the project, the target is judged like any entry,
        // without being opened.
        const Fixture f;
        ASSERT_EQ(mkfifo(f.proj("scripts/fifo").c_str(), 0644), 0);
        ASSERT_TRUE(testing::createSymlink("../scripts/fifo", f.proj("payload/data.txt"), false));
        const auto r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(),
                  f.refusal("payload/data.txt",
                            "a link to " + quote(f.resolved("proj/scripts/fifo")) +
                                ", a device, FIFO or socket, which the build never opens"));
    }
#endif
}

// Names Windows holds as one, in one folder of the payload: a file or folder
// equal to a sibling under Windows' case folding is refused naming both, at any
// depth; the same name in different folders is no clash.
TEST(CheckProjectFiles, NamesWindowsHoldsAsOneAreRefusedNamingBoth) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows itself cannot create two such names";
#else
    const struct {
        const char* title;
        std::vector<std::string> files;
        std::string first, second;  // empty: it passes
    } cases[] = {
        {"two files in ASCII",
         {"README.txt", "notes.txt", "readme.txt"},
         "README.txt",
         "readme.txt"},
        {"two files in Latin-1", {"\xc3\x84.txt", "\xc3\xa4.txt"}, "\xc3\x84.txt", "\xc3\xa4.txt"},
        {"two folders", {"Bin/x.dll", "bin/x.dll"}, "Bin", "bin"},
        {"a folder and a file", {"Data/a", "data"}, "Data", "data"},
        {"deep in the tree",
         {"a/b/Setup.ini", "a/b/c/d", "a/b/setup.INI"},
         "a/b/Setup.ini",
         "a/b/setup.INI"},
        {"the same name in two folders", {"a/readme.txt", "b/README.txt", "A.txt"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Fixture f;
        for (const std::string& file : c.files) writeFile(f.proj("payload/" + file), "x");
        const auto r = checkProjectFiles(f.proj());
        if (c.first.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(),
                  f.refusal("payload/" + c.second,
                            "Windows takes it and " + quote(f.proj("payload/" + c.first)) +
                                " for one entry, as their names differ only in letter case: "
                                "rename one of them"));
    }
    const Fixture f;
    makeDirs(f.proj("payload/aux"));
    const auto r = checkProjectFiles(f.proj());
    ASSERT_FALSE(r.ok()) << "a device's name as a folder";
    EXPECT_EQ(
        r.error().message(),
        f.refusal("payload/aux", R"(Windows takes the name "aux" for the device AUX: rename it)"));
#endif
}

// The writers open each entry judged again: a plain file swapped for a link
// after the check is refused, not read through, and a link that now leads
// elsewhere is refused too.
TEST(ProjectAreas, OpeningJudgesTheEntryAgain) {
    if (!testing::canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const Fixture f;
    ASSERT_TRUE(testing::createSymlink("app.exe", f.proj("payload/copy.exe"), false));
    const auto areas = checkProjectFiles(f.proj());
    ASSERT_TRUE(areas.ok()) << areas.error().message();
    ASSERT_TRUE(areas->openChecked(f.proj("payload/app.exe"), false).ok());
    ASSERT_TRUE(areas->openChecked(f.proj("payload/copy.exe"), true).ok());

    // The swap: the plain file becomes a link to a secret, the link leads out.
    ASSERT_TRUE(platform::removeFile(f.proj("payload/app.exe")).ok());
    ASSERT_TRUE(
        testing::createSymlink(f.t / "outside/secret.txt", f.proj("payload/app.exe"), false));
    const auto plain = areas->openChecked(f.proj("payload/app.exe"), false);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message(), "open " + f.proj("payload/app.exe") +
                                           ": a link where a plain file was checked, not followed");
    const auto link = areas->openChecked(f.proj("payload/copy.exe"), true);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().message(), "refusing " + quote(f.proj("payload/copy.exe")) +
                                          ": a link to " + quote(f.resolved("outside/secret.txt")) +
                                          ", outside the project directory");
}

// The Windows build under Wine, with a link made on the Linux side in payload
// (see hostLinksFolder): it points outside the project and is refused.
TEST(CheckProjectFiles, AHostLinkOutOfThePayloadIsRefusedUnderWine) {
    const std::string root = testing::hostLinksFolder();
    if (!testing::underWine() || root.empty()) {
        GTEST_SKIP() << "links made on the host are seen only by the Windows build under Wine";
    }
    const std::string proj = joinPath({root, "payload", "proj"});
    writeFile(joinPath({root, "payload", "outside", "secret.txt"}), "secret");
    writeFile(joinPath({proj, "build-info.yaml"}), "");
    const auto r = checkProjectFiles(proj);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        startsWith(r.error().message(),
                   "refusing " + quote(joinPath({proj, "payload", "link"})) + ": a link to "))
        << r.error().message();
    EXPECT_TRUE(endsWith(r.error().message(), ", outside the project directory"))
        << r.error().message();
}

}  // namespace
}  // namespace veskalpkg::project
