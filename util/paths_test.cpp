/*
 * Checks the path functions against tables of inputs and wanted results. The style is passed
 * explicitly wherever a function takes one, so the Windows and the POSIX rules are both tested on
 * whatever host runs the tests. Nothing touches the file system; the paths need not exist. Failed
 * table rows print their input, since the line number alone would not tell which row it was.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace veskalpkg {
namespace {

// One row for the tests that turn a path into another text; `want` is the cleaned path in one
// table and the volume in the other.
struct PathCase {
    PathStyle style;
    std::string in;
    std::string want;
};

TEST(CleanPath, FollowsTheLexicalRulesOfEachStyle) {
    // The rows come in groups: drives, shares, names with a colon, devices, then POSIX. C:\..\a
    // shows ".." dropped at a root, while C:a\..\b stays relative to the drive's folder.
    // //host/share/ keeps its last separator because that is the root of the share. In POSIX style
    // a backslash and a colon are ordinary characters, so //./C:/x has no volume and its "." goes
    // like any other.
    const PathCase cases[] = {
        {PathStyle::windows, "C:\\work\\proj\\", "C:\\work\\proj"},
        {PathStyle::windows, "C:/work//proj/./build", "C:\\work\\proj\\build"},
        {PathStyle::windows, ".\\proj\\build", "proj\\build"},
        {PathStyle::windows, "a\\b\\..\\c", "a\\c"},
        {PathStyle::windows, "..\\..\\a", "..\\..\\a"},
        {PathStyle::windows, "C:\\..\\a", "C:\\a"},
        {PathStyle::windows, "C:\\", "C:\\"},
        {PathStyle::windows, "C:", "C:."},
        {PathStyle::windows, "C:a\\..\\b", "C:b"},
        {PathStyle::windows, "\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
        {PathStyle::windows, "//host/share/", "\\\\host\\share\\"},
        {PathStyle::windows, "", "."},
        {PathStyle::windows, "a/..", "."},
        // A first element with a colon keeps a ".\" before it, or it would read as a drive.
        {PathStyle::windows, ".\\a:b", ".\\a:b"},
        {PathStyle::windows, "x\\..\\a:b", ".\\a:b"},
        {PathStyle::windows, "C:a:b", "C:a:b"},
        // Device paths keep their device as the volume.
        {PathStyle::windows, "\\\\.\\C:\\a\\..\\b", "\\\\.\\C:\\b"},
        {PathStyle::windows, "//./pipe//x/", "\\\\.\\pipe\\x"},
        {PathStyle::windows, "\\\\?\\C:\\x\\.\\y", "\\\\?\\C:\\x\\y"},
        {PathStyle::posix, "/work//proj/./build/", "/work/proj/build"},
        {PathStyle::posix, "./proj/build", "proj/build"},
        {PathStyle::posix, "/../a", "/a"},
        {PathStyle::posix, "../a/../../b", "../../b"},
        {PathStyle::posix, "a\\b", "a\\b"},
        {PathStyle::posix, "/", "/"},
        {PathStyle::posix, "", "."},
        {PathStyle::posix, "./a:b", "a:b"},
        {PathStyle::posix, "//./C:/x", "/C:/x"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(cleanPath(c.in, c.style), c.want) << c.in;
    }
}

TEST(VolumeName, DrivesSharesAndDevices) {
    // The volume comes back as written: "c:" keeps its case and //?/C: its forward slashes, as
    // only cleanPath changes them. \\host has no share and so no volume, and .\a:b has its colon
    // too late to be a drive.
    const PathCase cases[] = {
        {PathStyle::windows, "C:\\x", "C:"},
        {PathStyle::windows, "c:", "c:"},
        {PathStyle::windows, "\\\\host\\share\\x", "\\\\host\\share"},
        {PathStyle::windows, "\\\\.\\C:\\x", "\\\\.\\C:"},
        {PathStyle::windows, "//?/C:/x", "//?/C:"},
        {PathStyle::windows, "\\\\.\\pipe\\name", "\\\\.\\pipe"},
        {PathStyle::windows, "\\\\host", ""},
        {PathStyle::windows, "\\x", ""},
        {PathStyle::windows, ".\\a:b", ""},
        {PathStyle::posix, "C:/x", ""},
        {PathStyle::posix, "//./C:/x", ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(volumeName(c.in, c.style), c.want) << c.in;
    }
}

TEST(JoinPath, SkipsEmptyPartsAndCleans) {
    EXPECT_EQ(joinPath({"C:\\work\\proj\\", "build"}, PathStyle::windows), "C:\\work\\proj\\build");
    // The leading "." goes because the joined text is cleaned as a whole.
    EXPECT_EQ(joinPath({".\\proj", "build"}, PathStyle::windows), "proj\\build");
    // An empty first part must not add a separator, or the result would be the rooted \build.
    EXPECT_EQ(joinPath({"", "build"}, PathStyle::windows), "build");
    EXPECT_EQ(joinPath({"proj", "tools", "chocolateyInstall.ps1"}, PathStyle::windows),
              "proj\\tools\\chocolateyInstall.ps1");
    // Joining puts a separator after the bare drive, so the result is rooted and no longer
    // relative to the drive's current folder.
    EXPECT_EQ(joinPath({"C:", "x"}, PathStyle::windows), "C:\\x");
    // Unlike cleanPath, which gives "." for the empty path.
    EXPECT_EQ(joinPath({"", ""}, PathStyle::windows), "");
    EXPECT_EQ(joinPath({"/work/proj/", "build"}, PathStyle::posix), "/work/proj/build");
    EXPECT_EQ(joinPath({"", "build"}, PathStyle::posix), "build");
    // A ".." in a later part removes an element of an earlier one: a/../b cleans to b.
    EXPECT_EQ(joinPath({"a", "../b"}, PathStyle::posix), "b");
}

// A walk extends the paths it built itself by appending; that must give what the
// full join would, on every path it allows, and allow the result again.
TEST(AppendPathElement, GivesWhatJoinPathGives) {
    struct Case {
        PathStyle style;
        std::string path;
        // What canAppendPathElements must answer; where it is false, nothing is appended.
        bool appendable;
    };
    // The refused rows are roots, bare volumes, paths ending in "." or "..", and paths that are
    // not clean. \\host\share. is refused because the dot belongs to the share's name, which makes
    // the whole path a volume with nothing below it.
    const Case cases[] = {
        {PathStyle::windows, "C:\\work\\payload", true},
        {PathStyle::windows, "payload", true},
        {PathStyle::windows, "..\\..\\a", true},
        {PathStyle::windows, "\\\\host\\share\\x", true},
        {PathStyle::windows, ".\\a:b", true},    // a first element that looks like a drive
        {PathStyle::windows, "a\\name.", true},  // a name may end with a dot
        {PathStyle::windows, "C:\\", false},
        {PathStyle::windows, "C:.", false},
        {PathStyle::windows, "C:", false},
        {PathStyle::windows, "\\\\host\\share\\", false},
        {PathStyle::windows, "\\\\host\\share.", false},
        {PathStyle::windows, "C:/work", false},  // not clean
        {PathStyle::windows, "..", false},
        {PathStyle::windows, ".", false},
        {PathStyle::windows, "", false},
        {PathStyle::posix, "/work/proj/payload", true},
        {PathStyle::posix, "payload", true},
        {PathStyle::posix, "a\\b", true},
        {PathStyle::posix, "../x.", true},
        {PathStyle::posix, "/", false},
        {PathStyle::posix, ".", false},
        {PathStyle::posix, "../..", false},
        {PathStyle::posix, "a/./b", false},
        {PathStyle::posix, "payload/", false},
    };
    // Names that cleaning could mistake for something else: drive look-alikes, dots that are
    // neither "." nor "..", a space and letters outside ASCII.
    const std::string names[] = {"x",       "c:",   "a:b",    "...",
                                 ".hidden", "end.", "sp ace", "\xC3\xA9t\xC3\xA9"};
    for (const Case& c : cases) {
        EXPECT_EQ(canAppendPathElements(c.path, c.style), c.appendable) << c.path;
        if (!c.appendable) continue;
        for (const std::string& name : names) {
            // A copy, because appendPathElement changes its argument and the row's path is needed
            // again for the next name.
            std::string appended = c.path;
            appendPathElement(appended, name, c.style);
            EXPECT_EQ(appended, joinPath({c.path, name}, c.style)) << c.path << " + " << name;
            // This lets a walk go down level after level while checking just its starting path.
            EXPECT_TRUE(canAppendPathElements(appended, c.style)) << appended;
        }
    }
}

TEST(PathParts, BaseAndDirectoryNames) {
    EXPECT_EQ(baseName("build\\Tool-1.0.nupkg", PathStyle::windows), "Tool-1.0.nupkg");
    EXPECT_EQ(baseName("C:/a/b/", PathStyle::windows), "b");
    // A root has no last element, so the separator stands for it.
    EXPECT_EQ(baseName("C:\\", PathStyle::windows), "\\");
    EXPECT_EQ(baseName("x", PathStyle::posix), "x");
    // In POSIX style the backslash is part of the name, so nothing is split off.
    EXPECT_EQ(baseName("a\\b", PathStyle::posix), "a\\b");
    EXPECT_EQ(dirName("build\\Tool-1.0.nupkg", PathStyle::windows), "build");
    // The separator has to stay: "C:" without it would mean the drive's current folder.
    EXPECT_EQ(dirName("C:\\Tool.nupkg", PathStyle::windows), "C:\\");
    EXPECT_EQ(dirName("Tool.nupkg", PathStyle::windows), ".");
    EXPECT_EQ(dirName("C:x", PathStyle::windows), "C:.");  // the current folder of drive C:
    // The device \\.\C: is the volume here, and the separator after it is kept as its root.
    EXPECT_EQ(dirName("\\\\.\\C:\\x", PathStyle::windows), "\\\\.\\C:\\");
    EXPECT_EQ(dirName("\\\\host\\share\\x", PathStyle::windows), "\\\\host\\share\\");
    EXPECT_EQ(dirName("/tmp/x/y", PathStyle::posix), "/tmp/x");
    EXPECT_EQ(dirName("/y", PathStyle::posix), "/");
}

// Whether a link's target lies inside the project: by whole elements, and on
// Windows whatever the letters' case.
TEST(IsWithinPath, ByWholeElements) {
    const struct {
        const char* path;
        const char* dir;
        PathStyle style;
        bool within;
    } cases[] = {
        {"/p/proj", "/p/proj", PathStyle::posix, true},
        {"/p/proj/payload/a", "/p/proj", PathStyle::posix, true},
        {"/p/proj/payload/a", "/p/proj/", PathStyle::posix, true},
        {"/p/project", "/p/proj", PathStyle::posix, false},
        {"/p", "/p/proj", PathStyle::posix, false},
        {"/etc/passwd", "/p/proj", PathStyle::posix, false},
        {"/P/Proj/a", "/p/proj", PathStyle::posix, false},
        {"/anything", "/", PathStyle::posix, true},
        {"C:\\Work\\Proj\\payload", "c:\\work\\proj", PathStyle::windows, true},
        {"C:\\work\\proj2", "C:\\work\\proj", PathStyle::windows, false},
        {"D:\\work\\proj\\a", "C:\\work\\proj", PathStyle::windows, false},
        {"C:\\x", "C:\\", PathStyle::windows, true},
        {"\\\\host\\share\\p\\a", "\\\\host\\share\\p", PathStyle::windows, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWithinPath(c.path, c.dir, c.style), c.within) << c.path << " in " << c.dir;
    }
}

// An install location and a program found through PATH must not depend on the
// folder or drive a process happens to run in.
TEST(IsAbsoluteWindowsPath, TakesADriveOrAShareOnly) {
    // Either slash and either case of the drive letter will do, and a share counts even with
    // nothing after it.
    for (const char* path :
         {"C:\\", "c:\\Program Files\\Acme", "D:/Apps", "\\\\server\\share",
          "\\\\server\\share\\dir", "//server/share/", "\\\\?\\C:\\x", "\\\\.\\C:\\bin"}) {
        EXPECT_TRUE(isAbsoluteWindowsPath(path)) << path;
    }
    for (const char* path :
         {"", "\\", "/", "C:", "C:relative", "Apps\\Tool", ".\\Tool", "..\\x", "\\Program Files",
          "%ProgramFiles%\\Acme", "$env:ProgramFiles\\x", "\\\\server", "\\\\server\\",
          "\\\\\\share", " C:\\x", "1:\\x", "\xC4\x8C:\\x"}) {
        EXPECT_FALSE(isAbsoluteWindowsPath(path)) << path;
    }
}

}  // namespace
}  // namespace veskalpkg
