#include "project/project_files.h"

#include <gtest/gtest.h>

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
                             "a%20b", "~a", "x'y", "..a"}) {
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
    const Result<void> r = checkProjectFiles(f.proj());
    EXPECT_TRUE(r.ok()) << r.error().message();
    // Neither payload nor scripts is needed.
    TempDir empty;
    writeFile(empty / "build-info.yaml", "");
    EXPECT_TRUE(checkProjectFiles(empty.path()).ok());
}

// A link in payload would put its target's bytes into the package (the agent's
// secrets, /proc/self/environ); one in scripts would be handed to the signing
// command, which rewrites what it points to. Only links inside the project pass.
TEST(CheckProjectFiles, LinksMustStayInsideTheProject) {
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
        {"a folder inside", "payload/again", "sub", true, ""},
        {"the description", "payload/info.yaml", "../build-info.yaml", false, ""},
        {"the project itself", "scripts/project", "..", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Fixture f;
        if (c.link == "payload" || c.link == "scripts") {
            ASSERT_TRUE(platform::removeTree(f.proj(c.link)).ok());
        }
        ASSERT_TRUE(testing::createSymlink(c.target, f.proj(c.link), c.directory));
        const Result<void> r = checkProjectFiles(f.proj());
        if (c.problem.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r.ok());
        if (c.problem == "outside") {
            const auto target = platform::resolvePath(f.proj(c.link));
            ASSERT_TRUE(target.ok()) << target.error().message();
            EXPECT_EQ(r.error().message(),
                      f.refusal(c.link,
                                "a link to " + quote(*target) + ", outside the project directory"));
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
    const Result<void> r = checkProjectFiles(f.t / "via");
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
        const Result<void> r = checkProjectFiles(f.proj());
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
        const Result<void> r = checkProjectFiles(f.proj());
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
        const Result<void> r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal("payload/sock", why));
    }
    {
        const Fixture f;
        ASSERT_TRUE(platform::removeTree(f.proj("build-info.yaml")).ok());
        ASSERT_EQ(mkfifo(f.proj("build-info.yaml").c_str(), 0644), 0);
        const Result<void> r = checkProjectFiles(f.proj());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), f.refusal("build-info.yaml", why));
    }
    if (testing::fileExists("/dev/null") && testing::canCreateSymlinks()) {
        const Fixture f;
        ASSERT_TRUE(testing::createSymlink("/dev/null", f.proj("payload/null"), false));
        EXPECT_FALSE(checkProjectFiles(f.proj()).ok()) << "a link to a device";
    }
#endif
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
    const Result<void> r = checkProjectFiles(proj);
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
