#include "project/layout.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/testutil.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>

#include <thread>
#endif

namespace veskalpkg::project {
namespace {

using testing::fileExists;
using testing::makeDirs;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(NormalizePath, TurnsEverySlashIntoTheSeparator) {
    EXPECT_EQ(normalizePathFor("C:/work/proj/", PathStyle::windows), "C:\\work\\proj\\");
    EXPECT_EQ(normalizePathFor("a\\b/./c", PathStyle::windows), "a\\b\\.\\c");
    EXPECT_EQ(normalizePathFor("a\\b/c//", PathStyle::posix), "a/b/c//");
    EXPECT_EQ(normalizePathFor("", PathStyle::posix), "");
}

TEST(VerifyProjectStructure, NeedsPayloadOrScriptsAndTheDescription) {
    TempDir t;
    EXPECT_EQ(verifyProjectStructure(t.path()).error().message(),
              "either 'payload' or 'scripts' directory must exist in the project directory");
    makeDirs(t / "scripts");
    EXPECT_EQ(verifyProjectStructure(t.path()).error().message(),
              "'build-info.yaml' file is missing in the project directory");
    writeFile(t / "build-info.yaml", "");
    EXPECT_TRUE(verifyProjectStructure(t.path()).ok());

    TempDir u;  // a payload file (not a directory) counts: only existence is tested
    writeFile(u / "payload", "");
    writeFile(u / "build-info.yaml", "");
    EXPECT_TRUE(verifyProjectStructure(u.path()).ok());
}

TEST(CreateProjectDirectory, AddsTheMissingDirectories) {
    TempDir t;
    makeDirs(t / "scripts");
    EXPECT_TRUE(createProjectDirectory(t.path()).ok());
    for (const char* name : {"payload", "scripts", "build", "tools"}) {
        EXPECT_TRUE(platform::entryAt(t / name)->isDirectory) << name;
    }
    ASSERT_TRUE(platform::removeTree(t / "tools").ok());
    writeFile(t / "tools", "not a directory");
    const Result<void> r = createProjectDirectory(t.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("failed to create directory " + (t / "tools") + ": ", 0),
              0u)
        << r.error().message();
}

TEST(CleanBuildDirectory, EmptiesOrReplacesWhateverBuildIs) {
    TempDir t;
    writeFile(t / "build/old.nupkg", "x");
    writeFile(t / "build/sub/deep", "x");
    testing::makeReadOnly(t / "build/old.nupkg");
    EXPECT_TRUE(cleanBuildDirectory(t.path()).ok());
    auto entries = platform::listDirectory(t / "build");
    ASSERT_TRUE(entries.ok());
    EXPECT_TRUE(entries->empty());

    ASSERT_TRUE(platform::removeTree(t / "build").ok());
    writeFile(t / "build", "a file");
    EXPECT_TRUE(cleanBuildDirectory(t.path()).ok());
    EXPECT_TRUE(platform::entryAt(t / "build")->isDirectory);

    ASSERT_TRUE(platform::removeTree(t / "build").ok());
    EXPECT_TRUE(cleanBuildDirectory(t.path()).ok());  // absent is fine
    EXPECT_TRUE(platform::entryAt(t / "build")->isDirectory);
}

// Read-only entries are removed too, so no folder's permissions may stop the
// clean part way: a write-protected folder must still lose its entries, and one
// that cannot be listed or searched must still be emptied.
TEST(CleanBuildDirectory, RemovesEntriesWhateverTheirPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "permission modes are POSIX; read-only attributes are tested above";
#else
    if (geteuid() == 0) GTEST_SKIP() << "root removes entries whatever their permission bits";
    const struct {
        const char* name;
        const char* file;                                   // below build, made read-only
        std::vector<std::pair<const char*, mode_t> > dirs;  // below build, inner first
    } cases[] = {
        {"read-only file in a write-protected folder", "ro/f", {{"ro", 0555}}},
        {"nested write-protected folders", "ro/inner/f", {{"ro/inner", 0555}, {"ro", 0555}}},
        {"write-protected build", "f", {{"", 0555}}},
        {"a folder without any permission", "locked/f", {{"locked", 0}}},
        {"a folder that can be listed, not searched", "noexec/f", {{"noexec", 0600}}},
        {"a folder that can be searched, not listed", "nolist/f", {{"nolist", 0300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string file = joinPath({t / "build", c.file});
        writeFile(file, "x");
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        for (const auto& [dir, mode] : c.dirs) {
            ASSERT_EQ(chmod(joinPath({t / "build", dir}).c_str(), mode), 0);
        }
        const Result<void> cleaned = cleanBuildDirectory(t.path());
        EXPECT_TRUE(cleaned.ok()) << cleaned.error().message();
        auto entries = platform::listDirectory(t / "build");
        ASSERT_TRUE(entries.ok()) << entries.error().message();
        EXPECT_TRUE(entries->empty());
    }
#endif
}

#ifdef __linux__

// The clean walks build by descriptor: a folder inside it that is swapped for a
// link while the clean is busy elsewhere is removed as a link, never entered, and
// the folder the link points to keeps its files. inotify tells the test when the
// clean has begun to empty "a", a folder slow to empty; "b", which comes after
// it, is swapped then.
TEST(CleanBuildDirectory, AFolderSwappedForALinkMidWalkIsRemovedAsALink) {
    TempDir t;
    const std::string build = t / "proj/build";
    makeDirs(build + "/a");
    for (int i = 0; i < 20000; ++i) {
        const std::string file = build + "/a/" + std::to_string(i);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    writeFile(build + "/b/mine.txt", "mine");
    writeFile(t / "outside/keep.txt", "precious");
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "swap").c_str()), 0);

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (build + "/a").c_str(), IN_DELETE), 0);
    Result<void> cleaned;
    std::thread cleaner([&] { cleaned = cleanBuildDirectory(t / "proj"); });
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    const bool started = ::read(watch, event, sizeof event) > 0;
    const bool swapped = started && ::rename((build + "/b").c_str(), (t / "parked").c_str()) == 0 &&
                         ::rename((t / "swap").c_str(), (build + "/b").c_str()) == 0;
    cleaner.join();
    ::close(watch);

    ASSERT_TRUE(swapped) << "the swap was not made while the clean ran";
    EXPECT_TRUE(cleaned.ok()) << cleaned.error().message();
    EXPECT_EQ(readFile(t / "outside/keep.txt"), "precious");
    EXPECT_EQ(readFile(t / "parked/mine.txt"), "mine");
    EXPECT_TRUE(platform::listDirectory(build)->empty());
}

#endif

TEST(CleanBuildDirectory, ALinkNamedBuildCostsItsTargetNothing) {
    TempDir t;
    writeFile(t / "mine/important.docx", "precious");
    writeFile(t / "mine/sub/more.txt", "precious");
    makeDirs(t / "proj");
    if (!testing::createSymlink(t / "mine", t / "proj/build", true)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    EXPECT_TRUE(cleanBuildDirectory(t / "proj").ok());
    EXPECT_TRUE(platform::entryAt(t / "proj/build")->isDirectory);
    EXPECT_FALSE(platform::entryAt(t / "proj/build")->isLink);
    EXPECT_EQ(readFile(t / "mine/important.docx"), "precious");
    EXPECT_EQ(readFile(t / "mine/sub/more.txt"), "precious");
}

TEST(CleanBuildDirectory, AJunctionNamedBuildCostsItsTargetNothing) {
    TempDir t;
    writeFile(t / "mine/important.docx", "precious");
    makeDirs(t / "proj");
    if (!testing::createJunction(t / "mine", t / "proj/build")) {
        GTEST_SKIP() << "junctions exist only on Windows, and Wine cannot create them";
    }
    EXPECT_TRUE(cleanBuildDirectory(t / "proj").ok());
    EXPECT_FALSE(platform::entryAt(t / "proj/build")->isLink);
    EXPECT_EQ(readFile(t / "mine/important.docx"), "precious");
}

}  // namespace
}  // namespace veskalpkg::project
