/*
 * Checks the platform's file functions against real files: each case builds a small tree in a
 * TempDir, calls one or more functions, then looks at the disk again and compares names, contents,
 * kinds and error messages. The central rule tested is that nothing is deleted or written through
 * a link, and that a failed or abandoned write leaves the old entry in place with no extra file
 * beside it. Cases that need links, junctions, FIFOs or Wine skip themselves or leave out those
 * entries where the system has none. The last part, built only for Windows, holds files open from
 * a helper class to see how deletes and renames cope.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include "tests/testutil.h"
#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/win32_util.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace veskalpkg::platform {
namespace {

using testing::native;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Records a walk as paths relative to `root`, with "/" added to directories. The root itself comes
// out as "/" when it is a directory and as an empty string when it is not. A failed walk is
// reported without ending the test, and what was seen up to then is returned.
std::vector<std::string> walkOrder(const std::string& root) {
    std::vector<std::string> seen;
    const Result<void> walked = walkTree(root, [&](const std::string& path, const DirEntry& e) {
        // Cutting by length works because the walk hands out paths that begin with `root` exactly
        // as it was given.
        std::string rel = path.substr(root.size());
        seen.push_back(rel + (e.isDirectory ? "/" : ""));
        return WalkAction::next;
    });
    EXPECT_TRUE(walked.ok()) << walked.error().message();
    return seen;
}

// Names sort by their bytes, not by any language's rules: B is 0x42, a is 0x61, b is 0x62 and the
// UTF-8 name begins with 0xc3, so it comes last. A directory comes before its contents, and these
// before its next sibling.
TEST(WalkTree, DepthFirstInByteOrder) {
    TempDir t;
    writeFile(t / "root/b/z.txt", "");
    writeFile(t / "root/a.txt", "");
    writeFile(t / "root/B.txt", "");
    writeFile(t / "root/b/a/x", "");
    writeFile(t / "root/\xc3\xa9", "");
    const std::vector<std::string> want = {
        "/",
        native("/B.txt"),
        native("/a.txt"),
        native("/b") + "/",
        native("/b/a") + "/",
        native("/b/a/x"),
        native("/b/z.txt"),
        native("/\xc3\xa9"),
    };
    EXPECT_EQ(walkOrder(t / "root"), want);
}

TEST(WalkTree, SkipRestLeavesTheRestOfThatDirectoryOnly) {
    TempDir t;
    writeFile(t / "r/a/1", "");
    writeFile(t / "r/a/2", "");
    writeFile(t / "r/b/3", "");
    std::vector<std::string> seen;
    EXPECT_TRUE(walkTree(t / "r", [&](const std::string& path, const DirEntry& e) {
                    seen.push_back(baseName(path));
                    // Entering directories but skipping after the first file leaves a/2 unseen,
                    // while the walk still goes on to b, the sibling of the directory that was cut
                    // short.
                    return e.isDirectory ? WalkAction::next : WalkAction::skipRest;
                }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"r", "a", "1", "b", "3"}));
}

// The callback would accept whatever it is given, so the failure can only come from the walk
// itself: a missing root must not pass for an empty one.
TEST(WalkTree, AnUnreadableRootIsAnError) {
    TempDir t;
    EXPECT_FALSE(walkTree(t / "missing", [](const std::string&, const DirEntry&) {
                     return WalkAction::next;
                 }).ok());
}

TEST(WalkTree, LinksAreVisitedNotEntered) {
    TempDir t;
    writeFile(t / "outside/secret.txt", "x");
    testing::makeDirs(t / "root");
    if (!testing::createSymlink(t / "outside", t / "root/link", true)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    // The link has no trailing "/" because it is not classed as a directory. Had the walk entered
    // it, a further entry for secret.txt would follow.
    const std::vector<std::string> want = {"/", native("/link")};
    EXPECT_EQ(walkOrder(t / "root"), want);
}

TEST(Exists, MissingOnlyWhenTheEntryOrItsFolderIsAbsent) {
    TempDir t;
    writeFile(t / "file", "");
    EXPECT_TRUE(exists(t / "file"));
    EXPECT_TRUE(exists(t.path()));
    EXPECT_FALSE(exists(t / "nothing"));
    // The folder on the way is absent as well, which must give the same answer as an absent last
    // name.
    EXPECT_FALSE(exists(t / "nothing/below"));
    EXPECT_FALSE(exists(t / "file/below"));  // a file on the way: ENOTDIR, error 3
}

TEST(Exists, ADanglingLinkCountsAsMissing) {
    TempDir t;
    if (!testing::createSymlink(t / "gone", t / "link", false)) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    EXPECT_FALSE(exists(t / "link"));
    // exists() follows the link and finds nothing, while entryAt() looks at the link itself and
    // succeeds. Code that must know whether a name is taken therefore cannot rely on exists().
    EXPECT_TRUE(entryAt(t / "link")->isLink);
}

// The read-only entries matter mostly on Windows, where that attribute blocks deletion; on POSIX
// the right to delete comes from the folder. One is removed as part of a tree and one as the path
// itself, since the two take different routes.
TEST(RemoveTree, RemovesDirectoriesFilesAndReadOnlyEntries) {
    TempDir t;
    writeFile(t / "d/sub/f.txt", "x");
    writeFile(t / "d/ro.txt", "x");
    testing::makeReadOnly(t / "d/ro.txt");
    EXPECT_TRUE(removeTree(t / "d").ok());
    EXPECT_FALSE(testing::fileExists(t / "d"));
    writeFile(t / "single", "x");
    testing::makeReadOnly(t / "single");
    EXPECT_TRUE(removeTree(t / "single").ok());
    EXPECT_FALSE(testing::fileExists(t / "single"));
    // A path that is already gone counts as removed, so callers can clean up without checking
    // first.
    EXPECT_TRUE(removeTree(t / "absent").ok());
}

// The data-safety rule: removing a link removes the link and nothing of its target.
TEST(RemoveTree, NeverDeletesThroughALink) {
    TempDir t;
    writeFile(t / "user/keep.txt", "precious");
    writeFile(t / "user/sub/keep2.txt", "precious");
    writeFile(t / "tree/inner/f", "");
    // The links stand at two depths, one to a folder and one to a file, so both the recursion and
    // the plain unlinking meet one.
    bool made = testing::createSymlink(t / "user", t / "tree/inner/dirlink", true);
    made = made && testing::createSymlink(t / "user/keep.txt", t / "tree/filelink", false);
    if (!made) GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    // Links have just been made here, so a failure at this point is a real one and not a reason to
    // skip.
    if (!testing::createSymlink(t / "user", t / "toplink", true)) FAIL();

    EXPECT_TRUE(removeTree(t / "tree").ok());
    // Here the link is the very path passed in, not something met on the way down; it must be
    // unlinked without its folder being opened.
    EXPECT_TRUE(removeTree(t / "toplink").ok());
    EXPECT_FALSE(testing::fileExists(t / "tree"));
    EXPECT_FALSE(testing::fileExists(t / "toplink"));
    EXPECT_EQ(readFile(t / "user/keep.txt"), "precious");
    EXPECT_EQ(readFile(t / "user/sub/keep2.txt"), "precious");
}

TEST(RemoveTree, NeverDeletesThroughAJunction) {
    TempDir t;
    writeFile(t / "user/keep.txt", "precious");
    writeFile(t / "tree/f", "");
    if (!testing::createJunction(t / "user", t / "tree/junction")) {
        GTEST_SKIP() << "junctions exist only on Windows, and Wine cannot create them";
    }
    // A junction has to be reported as a link, because that is what keeps the removal below from
    // descending into it.
    EXPECT_TRUE(entryAt(t / "tree/junction")->isLink);
    EXPECT_TRUE(removeTree(t / "tree").ok());
    EXPECT_FALSE(testing::fileExists(t / "tree"));
    EXPECT_EQ(readFile(t / "user/keep.txt"), "precious");
}

// Links made on the Linux side, as the Windows build sees them under Wine: the
// directory listing calls them links, the handle query a plain folder, and Wine
// cannot remove one without deleting what it points to. They are never entered,
// and removing one is refused: nothing is lost.
TEST(HostLinks, AreNeverEnteredNorDeletedThrough) {
    const std::string root = testing::hostLinksFolder();
    if (!testing::underWine() || root.empty()) {
        GTEST_SKIP() << "links made on the host are seen only by the Windows build under Wine";
    }
    ASSERT_TRUE(testing::fileExists(root))
        << root << " is missing: run the tests through CTest, whose host_links step makes it";
    const auto at = [&](const std::string& relative) { return joinPath({root, native(relative)}); };
    // Written anew on each run, so that the contents compared at the end are known whatever an
    // earlier run left in this folder, which is no TempDir.
    writeFile(at("top/outside/keep.txt"), "precious");
    writeFile(at("top/outside/sub/keep.txt"), "precious");
    writeFile(at("inner/tree/file"), "");

    const auto entry = entryAt(at("top/link"));
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    EXPECT_TRUE(entry->isLink);
    EXPECT_FALSE(entry->isDirectory);
    // One entry with an empty relative name and no "/": the root was visited as something other
    // than a directory, and nothing below it was.
    EXPECT_EQ(walkOrder(at("top/link")), std::vector<std::string>{""});

    // `removed` is what removeTree is asked for and `link` is what the message must name. They
    // differ in the last case, where the refusal comes from a link inside the folder.
    const struct {
        const char* title;
        std::string removed;
        std::string link;
        std::string outside;
    } cases[] = {
        {"a link to a folder with files", at("top/link"), at("top/link"), at("top/outside")},
        {"a link to an empty folder", at("empty/link"), at("empty/link"), at("empty/outside")},
        {"a folder holding a link to an empty folder", at("inner/tree"), at("inner/tree/link"),
         at("inner/outside")},
    };
    for (const auto& c : cases) {
        const Result<void> r = removeTree(c.removed);
        ASSERT_FALSE(r.ok()) << c.title;
        EXPECT_EQ(r.error().message(),
                  "remove " + c.link +
                      ": a symbolic link of the host system, which Wine cannot remove without "
                      "deleting what it points to")
            << c.title;
        // For the empty folders there is no file whose contents could show a loss, so the folder's
        // own survival is the evidence.
        const auto outside = entryAt(c.outside);
        EXPECT_TRUE(outside.ok() && outside->isDirectory) << c.title;
    }
    EXPECT_EQ(readFile(at("top/outside/keep.txt")), "precious");
    EXPECT_EQ(readFile(at("top/outside/sub/keep.txt")), "precious");
}

// Three missing levels are made in one call. An existing directory is a success, but an existing
// file is an error, both as the path itself and as a parent of it.
TEST(CreateDirectories, CreatesParentsAndRefusesAFileInTheWay) {
    TempDir t;
    EXPECT_TRUE(createDirectories(t / "a/b/c").ok());
    EXPECT_TRUE(entryAt(t / "a/b/c")->isDirectory);
    EXPECT_TRUE(createDirectories(t / "a/b/c").ok());  // existing is fine
    writeFile(t / "file", "");
    EXPECT_FALSE(createDirectories(t / "file").ok());
    EXPECT_FALSE(createDirectories(t / "file/below").ok());
}

TEST(Files, WriteReplaceAppendCopyRename) {
    TempDir t;
    const std::string f = t / "f";
    EXPECT_TRUE(platform::writeFile(f, "long old content").ok());
    // The new content has 6 bytes and the old one 16, so leftovers of the old file would show. The
    // explicit length keeps the NUL, at which a plain C string would end.
    EXPECT_TRUE(platform::writeFile(f, std::string("new\0x\n", 6)).ok());
    EXPECT_EQ(testing::readFile(f), std::string("new\0x\n", 6));

    EXPECT_FALSE(AppendFile::open(t / "absent").ok());  // never creates
    EXPECT_FALSE(testing::fileExists(t / "absent"));
    {
        auto a = AppendFile::open(f);
        ASSERT_TRUE(a.ok());
        EXPECT_TRUE(a->write("more").ok());
        EXPECT_TRUE(a->close().ok());
    }
    // The 6 bytes from before plus the 4 appended make 10.
    EXPECT_EQ(testing::readFile(f), std::string("new\0x\nmore", 10));

    // The POSIX copy works in blocks of 1 MiB, so this size takes three full blocks and a last one
    // of 17 bytes. The NUL set below would cut the data short if it were handled as a C string.
    std::string big(3 * 1024 * 1024 + 17, 'q');
    big[12345] = '\0';
    writeFile(t / "big", big);
    writeFile(t / "copy", "to be replaced");
    EXPECT_TRUE(copyFile(t / "big", t / "copy").ok());
    EXPECT_EQ(readFile(t / "copy"), big);

    writeFile(t / "target", "old");
    EXPECT_TRUE(renameReplace(f, t / "target").ok());
    EXPECT_EQ(readFile(t / "target"), std::string("new\0x\nmore", 10));
    // The source name must be gone: this is a move, not a copy.
    EXPECT_FALSE(testing::fileExists(f));
}

// The errors of an appended file name it, as every other file error does; the
// file passes through a move on its way out of open().
TEST(AppendFile, WriteAfterCloseNamesTheFile) {
    TempDir t;
    const std::string f = t / "f";
    writeFile(f, "");
    auto a = AppendFile::open(f);
    ASSERT_TRUE(a.ok()) << a.error().message();
    // Closing gives up the handle but must keep the path, which the message checked below still
    // needs.
    ASSERT_TRUE(a->close().ok());
    const Result<void> r = a->write("late");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "write " + f + ": file is closed");
}

TEST(AppendFile, FailedWriteNamesTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that refuses every write";
#else
    // /dev/full takes the open and refuses every write with ENOSPC.
    if (!testing::fileExists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    // An AppendFile opens the path itself and does not write to a new file beside it, so a device
    // can be used here to make the write fail.
    auto full = AppendFile::open("/dev/full");
    ASSERT_TRUE(full.ok()) << full.error().message();
    const Result<void> r = full->write("x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "write /dev/full: No space left on device");
#endif
}

// Generated files are never written through a link: one standing where a file is
// written is replaced by the file, and what it points at stays as it was (or
// absent, for a dangling link).
TEST(Files, WritingReplacesALinkAndNeverWritesThroughIt) {
    if (!testing::canCreateSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be created here (Wine creates none)";
    }
    const struct {
        const char* name;
        bool targetIsDirectory;
        bool targetExists;
    } cases[] = {
        {"a link to a file", false, true},
        {"a dangling link", false, false},
        {"a link to a folder", true, true},
    };
    using Write = std::function<Result<void>(const std::string&, const TempDir&)>;
    // Each writer takes the destination and the folder it may use for a source file, so that
    // functions of different shapes run through the same cases.
    const std::pair<const char*, Write> writers[] = {
        {"writeFile",
         [](const std::string& to, const TempDir&) { return platform::writeFile(to, "new"); }},
        {"copyFile",
         [](const std::string& to, const TempDir& t) {
             testing::writeFile(t / "source", "new");
             return copyFile(t / "source", to);
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [writer, write] : writers) {
            SCOPED_TRACE(std::string(writer) + " over " + c.name);
            // A new folder for each pair of link and writer, since a successful write has already
            // replaced the link.
            TempDir t;
            const std::string target = t / (c.targetIsDirectory ? "elsewhere" : "elsewhere.txt");
            if (c.targetIsDirectory) {
                writeFile(t / "elsewhere/keep.txt", "precious");
            } else if (c.targetExists) {
                writeFile(target, "precious");
            }
            ASSERT_TRUE(testing::createSymlink(target, t / "out", c.targetIsDirectory));

            const Result<void> written = write(t / "out", t);
            ASSERT_TRUE(written.ok()) << written.error().message();
            // entryAt() does not follow links, so this shows that the link itself is gone; reading
            // the contents alone would also pass if the write had gone through it.
            EXPECT_TRUE(entryAt(t / "out")->isPlainFile);
            EXPECT_EQ(readFile(t / "out"), "new");
            if (c.targetIsDirectory) {
                // Exactly one entry: nothing, not even a temporary file, was put into the folder
                // the link pointed at.
                EXPECT_EQ(listDirectory(target)->size(), 1u);
                EXPECT_EQ(readFile(t / "elsewhere/keep.txt"), "precious");
            } else if (c.targetExists) {
                EXPECT_EQ(readFile(target), "precious");
            } else {
                // Opening a dangling link for creation would ordinarily create its target, so the
                // target's absence shows that the link was not followed.
                EXPECT_FALSE(testing::fileExists(target));
            }
        }
    }
}

// Gives the file `existing` a second name, `link`, and returns whether that worked. The two
// systems take the names in opposite order: CreateHardLinkW wants the new name first, link() the
// existing one.
bool makeHardLink(const std::string& existing, const std::string& link) {
#ifdef _WIN32
    return CreateHardLinkW(win32::widen(link).c_str(), win32::widen(existing).c_str(), nullptr);
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

// Every file is written under a name of its own and renamed over its path: a hard
// link standing there (another name of a user's file) keeps that file's bytes, a
// FIFO is neither opened nor waited on, and nothing is left but the new file.
TEST(Files, WritingReplacesWhateverStandsThereAndLeavesNoTrace) {
    using Write = std::function<Result<void>(const std::string&, const TempDir&)>;
    const std::pair<const char*, Write> writers[] = {
        {"writeFile",
         [](const std::string& to, const TempDir&) { return platform::writeFile(to, "new"); }},
        {"copyFile",
         [](const std::string& to, const TempDir& t) { return copyFile(t / "source", to); }},
        {"OutputFile",
         [](const std::string& to, const TempDir&) -> Result<void> {
             auto out = OutputFile::create(to);
             if (!out) return out.error();
             if (auto r = out->write("new"); !r) return r;
             // The result of close() is passed on because the new file is put at its path only
             // there; a successful write() alone has changed nothing at `to`.
             return out->close();
         }},
    };
    const char* const standing[] = {"a hard link", "a FIFO"};
    for (const char* what : standing) {
#ifdef _WIN32
        if (std::string(what) == "a FIFO") continue;  // none in a Windows folder
#endif
        for (const auto& [writer, write] : writers) {
            SCOPED_TRACE(std::string(writer) + " over " + what);
            TempDir t;
            // Only the copy reads this file, but it is made for each writer so that one expected
            // listing fits them all.
            writeFile(t / "source", "new");
            writeFile(t / "users.txt", "precious");
            if (std::string(what) == "a hard link") {
                ASSERT_TRUE(makeHardLink(t / "users.txt", t / "out"));
            } else {
#ifndef _WIN32
                // Opening a FIFO for writing normally waits for a reader, and there is none, so a
                // writer that opened it would hang here instead of failing.
                ASSERT_EQ(mkfifo((t / "out").c_str(), 0644), 0);
#endif
            }
            const Result<void> written = write(t / "out", t);
            ASSERT_TRUE(written.ok()) << written.error().message();
            EXPECT_TRUE(entryAt(t / "out")->isPlainFile);
            EXPECT_EQ(readFile(t / "out"), "new");
            // Both names share one file, so writing in place through "out" would have changed
            // these bytes too.
            EXPECT_EQ(readFile(t / "users.txt"), "precious");
            // The full listing is compared to catch a working file left beside the result.
            EXPECT_EQ(testing::entryNames(t.path()),
                      (std::vector<std::string>{"out", "source", "users.txt"}));
        }
    }
}

// An output file dropped before it is closed (a failed or interrupted write)
// never reaches its path: what stood there stays, and nothing else is left.
TEST(Files, AnOutputFileNotClosedLeavesThePathAsItWas) {
    TempDir t;
    writeFile(t / "out", "old");
    {
        // Confined to a block, so that the destructor has run, without a close(), before the
        // folder is looked at.
        auto out = OutputFile::create(t / "out");
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_TRUE(out->write("half of the new").ok());
    }
    EXPECT_EQ(readFile(t / "out"), "old");
    EXPECT_EQ(testing::entryNames(t.path()), std::vector<std::string>{"out"});

    // A folder at the path cannot be replaced: the close fails, and the folder
    // and nothing else is there.
    testing::makeDirs(t / "dir/inside");
    // Creating succeeds although a folder stands there, because the data goes to a new name beside
    // it; the conflict appears only when close() renames.
    auto out = OutputFile::create(t / "dir");
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_TRUE(out->write("x").ok());
    EXPECT_FALSE(out->close().ok());
    // `out` is still alive here, so it is the failed close() that must have removed the working
    // file, not the destructor.
    EXPECT_EQ(testing::entryNames(t.path()), (std::vector<std::string>{"dir", "out"}));
}

// Reads take regular files: a device or a FIFO is refused before it is opened,
// so that a FIFO nobody writes to cannot hold the build.
TEST(Files, ReadsRefuseDevicesAndFifosUnopened) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and device files in a folder are POSIX";
#else
    TempDir t;
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
    const struct {
        std::string path;
        // /dev/null would open at once and read as empty, so without the check it would pass for
        // an empty file; the FIFO would stall.
        std::string kind;
    } cases[] = {{t / "fifo", "a FIFO"}, {"/dev/null", "a character device"}};
    for (const auto& c : cases) {
        // One text serves all three calls, since on POSIX they open their source through the same
        // helper.
        const std::string refusal = "open " + c.path + ": " + c.kind + ", not a regular file";
        const auto read = platform::readFile(c.path);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message(), refusal);
        const auto in = InputFile::open(c.path);
        ASSERT_FALSE(in.ok());
        EXPECT_EQ(in.error().message(), refusal);
        const Result<void> copied = copyFile(c.path, t / "copy");
        ASSERT_FALSE(copied.ok());
        EXPECT_EQ(copied.error().message(), refusal);
    }
#endif
}

TEST(Files, ReadInBlocksWholeOrUntilStopped) {
    TempDir t;
    std::string big(200 * 1024 + 5, 'b');
    big[70000] = '\0';
    writeFile(t / "big", big);
    std::string whole;
    size_t blocks = 0;
    EXPECT_TRUE(readFileBlocks(t / "big", [&](std::string_view block) {
                    // The view is appended with its length, so the NUL at 70000 is kept and the
                    // whole 204805 bytes can be compared.
                    whole.append(block);
                    ++blocks;
                    return true;
                }).ok());
    EXPECT_EQ(whole, big);
    EXPECT_GT(blocks, 1u);  // never the whole file at once

    std::string first;
    EXPECT_TRUE(readFileBlocks(t / "big", [&](std::string_view block) {
                    first.append(block);
                    // Returning false stops the reading but is no error: the call still succeeds,
                    // and what was received must be a true beginning of the file, neither empty
                    // nor complete.
                    return false;
                }).ok());
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), big.size());
    EXPECT_EQ(first, big.substr(0, first.size()));

    const auto missing = readFileBlocks(t / "absent", [](std::string_view) { return true; });
    ASSERT_FALSE(missing.ok());
    // Both ways of reading must report a missing file in the same words.
    EXPECT_EQ(missing.error().message(), platform::readFile(t / "absent").error().message());
}

// Headers whose values are known only after their data: written first, then
// rewritten in place while the end stays where it was.
TEST(Files, OutputFileRewritesInPlaceAndInputFileReadsInBlocks) {
    TempDir t;
    writeFile(t / "out", "to be replaced");
    {
        auto out = OutputFile::create(t / "out");
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_TRUE(out->write("head").ok());
        EXPECT_TRUE(out->write(std::string("body\0", 5)).ok());
        // 4 bytes of "head" and 5 of "body" with its NUL.
        EXPECT_EQ(out->position(), 9u);
        // Replaces bytes 1 and 2, turning "head" into "hEAd". The position counts appended bytes
        // only, so it stays at 9.
        EXPECT_TRUE(out->writeAt(1, "EA").ok());
        // Only one byte, at offset 8, lies before the end at 9, so a rewrite of two is refused as
        // a whole rather than extending the file.
        EXPECT_FALSE(out->writeAt(8, "xy").ok());  // past what was written
        // On POSIX the rewrite uses pwrite, which leaves the file offset alone; that is why this
        // lands at 9 and brings the position to 13.
        EXPECT_TRUE(out->write("tail").ok());      // still goes to the end
        EXPECT_EQ(out->position(), 13u);
        EXPECT_TRUE(out->close().ok());
        EXPECT_FALSE(out->write("late").ok());
    }
    EXPECT_EQ(readFile(t / "out"), std::string("hEAdbody\0tail", 13));

    auto in = InputFile::open(t / "out");
    ASSERT_TRUE(in.ok()) << in.error().message();
    EXPECT_EQ(in->size(), 13u);
    std::string back;
    // Smaller than the file on purpose: 13 bytes need several reads, and a read of 0 bytes marks
    // the end.
    char buffer[5];
    for (;;) {
        auto n = in->read(buffer, sizeof buffer);
        ASSERT_TRUE(n.ok()) << n.error().message();
        if (*n == 0) break;
        back.append(buffer, *n);
    }
    EXPECT_EQ(back, std::string("hEAdbody\0tail", 13));

    auto missing = InputFile::open(t / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message().find(t / "absent"), std::string::npos);
    // The folder itself is missing, so no other fresh name could help: creation has to fail rather
    // than go on trying.
    EXPECT_FALSE(OutputFile::create(t / "absent/below").ok());
}

TEST(CreateUniqueDirectory, MakesFreshDirectoriesWithThePrefix) {
    TempDir t;
    auto a = createUniqueDirectory(t.path(), "intunewin_");
    auto b = createUniqueDirectory(t.path(), "intunewin_");
    ASSERT_TRUE(a.ok() && b.ok());
    // The same parent and prefix twice must give two directories, so callers never share one by
    // accident.
    EXPECT_NE(*a, *b);
    // Finding the prefix at position 0, with the search limited to that position, is a test for
    // "starts with".
    EXPECT_EQ(baseName(*a).rfind("intunewin_", 0), 0u);
    EXPECT_TRUE(entryAt(*a)->isDirectory);
}

TEST(ListDirectory, ClassifiesEntries) {
    TempDir t;
    writeFile(t / "d/file", "");
    testing::makeDirs(t / "d/dir");
    auto entries = listDirectory(t / "d");
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 2u);
    // The entries are checked by index, which relies on the listing being sorted by name: "dir"
    // before "file".
    EXPECT_EQ((*entries)[0].name, "dir");
    EXPECT_TRUE((*entries)[0].isDirectory);
    EXPECT_FALSE((*entries)[0].isPlainFile);
    EXPECT_EQ((*entries)[1].name, "file");
    EXPECT_TRUE((*entries)[1].isPlainFile);
    EXPECT_FALSE((*entries)[1].isLink);
}

// A listing takes the type the directory reports where it can; it must classify
// every kind of entry exactly as examining the entry itself (never through a
// link) does.
TEST(ListDirectory, AgreesWithTheEntryItselfOnEveryKind) {
    TempDir t;
    writeFile(t / "d/file", "");
    testing::makeDirs(t / "d/dir");
    // Where links cannot be made the test goes on with the other kinds instead of skipping. The
    // dangling link checks that classifying an entry does not need its target.
    const bool links = testing::canCreateSymlinks() &&
                       testing::createSymlink(t / "d/dir", t / "d/dirlink", true) &&
                       testing::createSymlink(t / "d/file", t / "d/filelink", false) &&
                       testing::createSymlink(t / "d/gone", t / "d/dangling", false);
#ifndef _WIN32
    ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = t / "d/sock";
    // The path must be strictly shorter than the fixed array, because the copy below adds no
    // terminator and the zeroed last byte serves as one.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sockPath.size());
    // Binding is what creates the socket's entry in the folder; the entry stays after the
    // descriptor is closed.
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
#endif
    auto entries = listDirectory(t / "d");
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    size_t expected = 2;
    if (links) expected += 3;
#ifndef _WIN32
    expected += 2;
#endif
    // The count catches an entry that the listing dropped, which the loop below, going over listed
    // entries only, would miss. With links on POSIX it is 2 + 3 + 2 = 7.
    EXPECT_EQ(entries->size(), expected);
    for (const DirEntry& listed : *entries) {
        const auto itself = entryAt(joinPath({t / "d", listed.name}));
        ASSERT_TRUE(itself.ok()) << itself.error().message();
        EXPECT_EQ(listed.isDirectory, itself->isDirectory) << listed.name;
        EXPECT_EQ(listed.isLink, itself->isLink) << listed.name;
        EXPECT_EQ(listed.isPlainFile, itself->isPlainFile) << listed.name;
    }
}

#ifdef _WIN32

// A file held open the way a virus scanner holds a freshly written one: without
// sharing deletion. A second thread closes it after `releaseAfter`; without one
// it stays open until the end of the scope.
class HeldOpen {
  public:
    // Leaving FILE_SHARE_DELETE out of the sharing flags is what makes others' deletes and renames
    // fail while the handle is open; reading and writing stay allowed.
    HeldOpen(const std::string& path, std::optional<std::chrono::milliseconds> releaseAfter)
        : handle_(CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_.load(), INVALID_HANDLE_VALUE) << "cannot hold " << path;
        if (releaseAfter) {
            // The thread uses `this`, so the object must neither move nor end before the thread
            // does; hence the deleted copies and the join in the destructor.
            releaser_ = std::thread([this, pause = *releaseAfter] {
                std::this_thread::sleep_for(pause);
                release();
            });
        }
    }
    ~HeldOpen() {
        // Joining first makes sure the thread no longer touches the object. The release after it
        // closes the handle only if no thread has done so.
        if (releaser_.joinable()) releaser_.join();
        release();
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

  private:
    void release() {
        // Swapping the handle out in one step lets just one caller get the real value, so it is
        // closed once however often this runs.
        const HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }

    std::atomic<HANDLE> handle_;
    std::thread releaser_;
};

// Deleting or renaming a file that is held for a moment succeeds once it is let
// go; one held for longer than the retries last is reported, and nothing is lost.
TEST(HeldFiles, DeletesAndRenamesWaitBrieflyThenReportTheSharingError) {
    const struct {
        const char* title;
        // `held` and `source` differ where a folder is removed because of a file in it, and where
        // the rename's destination is the one held.
        const char* held;    // the file held open
        const char* source;  // what the operation removes or renames
        std::function<Result<void>(const TempDir&)> op;
        bool renamesOntoG;
    } cases[] = {
        {"removeFile", "f", "f", [](const TempDir& t) { return removeFile(t / "f"); }, false},
        {"removeTree of the file", "f", "f", [](const TempDir& t) { return removeTree(t / "f"); },
         false},
        {"removeTree of its folder", "d/f", "d",
         [](const TempDir& t) { return removeTree(t / "d"); }, false},
        {"renameReplace from it", "f", "f",
         [](const TempDir& t) { return renameReplace(t / "f", t / "g"); }, true},
        {"renameReplace onto it", "g", "f",
         [](const TempDir& t) { return renameReplace(t / "f", t / "g"); }, true},
    };
    for (const auto& c : cases) {
        for (const bool releasedSoon : {true, false}) {
            SCOPED_TRACE(std::string(c.title) +
                         (releasedSoon ? ", released after 100 ms" : ", held throughout"));
            TempDir t;
            writeFile(t / "f", "F");
            writeFile(t / "g", "G");
            writeFile(t / "d/f", "D");
            const std::string held = t / c.held;
            // Read before the file is held, for comparison after the failed operation.
            const std::string heldContent = readFile(held);
            Result<void> r;
            const auto start = std::chrono::steady_clock::now();
            {
                // The operation runs while this object lives; the block's end closes the file, so
                // the checks below find it free again.
                HeldOpen hold(held, releasedSoon ? std::optional(std::chrono::milliseconds(100))
                                                 : std::nullopt);
                r = c.op(t);
            }
            const auto took = std::chrono::steady_clock::now() - start;
            if (releasedSoon) {
                EXPECT_TRUE(r.ok()) << r.error().message();
                // Success must also mean that the removed or renamed name is really gone.
                EXPECT_FALSE(testing::fileExists(t / c.source));
                if (c.renamesOntoG) {
                    EXPECT_EQ(readFile(t / "g"), "F");
                }
            } else {
                ASSERT_FALSE(r.ok());
                // The message has to name the file that is held, even when the call was given only
                // the folder around it.
                EXPECT_NE(r.error().message().find(held), std::string::npos) << r.error().message();
                EXPECT_EQ(readFile(held), heldContent);  // nothing lost
                // The bound is generous, to allow for slow machines; it is there to catch retries
                // that go on without an end.
                EXPECT_LT(took, std::chrono::seconds(3)) << "the retries must give up soon";
            }
        }
    }
}

#endif

}  // namespace
}  // namespace veskalpkg::platform
