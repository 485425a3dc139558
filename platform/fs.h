#pragma once

// Every file-system call of the packager goes through this header; fs_posix.cpp
// and fs_win32.cpp hold the two implementations. Paths are UTF-8 on both
// platforms. Links (symbolic links, and on Windows junctions and every other
// name-surrogate reparse point) are never followed by a listing, a walk or a
// removal: they are entries that are not directories.
//
// Every file the packager writes is written to a new file in the same folder and
// renamed over its name when complete (writeFile, copyFile, OutputFile): whatever
// stood at that name (a file, a symbolic or hard link, a device, a FIFO) is
// replaced, never written through or waited on. Reads take regular files only: a
// device, FIFO or socket is refused before it is opened. Block reads, copies and
// walks end with the error "interrupted" once an interrupt was recorded
// (interrupt.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace veskalpkg::platform {

struct DirEntry {
    std::string name;
    bool isDirectory = false;  // a real directory, never a link to one
    bool isLink = false;       // a symbolic link or junction (not followed)
    // A plain file: a regular file that is no link. On Windows: not a directory
    // and no reparse point other than a data-deduplication one; on POSIX a regular
    // file by lstat (no links, sockets, FIFOs or devices).
    bool isPlainFile = false;
    // Neither file, folder nor link: a device, FIFO or socket (on Windows an
    // entry marked as a device). Opening one may block or act on hardware.
    bool isSpecial = false;
};

// The entries of a directory, in byte-wise order of their UTF-8 names.
Result<std::vector<DirEntry>> listDirectory(const std::string& dir);

// What the entry at `path` itself is, without following a link at its end.
// The name is the last element of `path`.
Result<DirEntry> entryAt(const std::string& path);

// The existence test: the entry is examined with links followed and counts as
// missing only when that fails because it (or a directory on the way) does not
// exist: Windows errors 2, 3 and 53; ENOENT and ENOTDIR on POSIX. Every other
// failure counts as present.
bool exists(const std::string& path);

// How a walk goes on after a visit.
enum class WalkAction {
    next,      // go on (into the entry, when it is a directory)
    skipRest,  // for a directory: do not enter it; for any other entry: skip
               // the remaining entries of its directory
    stop,      // end the walk without an error
};

// Walks the tree below `root` depth first: the root itself first (examined without
// following a link), then each directory's entries in byte-wise name order, the
// contents of a subdirectory directly after it. Links are visited, not entered.
// `visit` receives the path (the parent's path joined with the name) and the entry.
// The first error (the root or a directory cannot be read) ends the walk and is
// returned unchanged.
Result<void> walkTree(
    const std::string& root,
    const std::function<WalkAction(const std::string& path, const DirEntry& entry)>& visit);

// Creates a directory and any missing parents (mode 0777 where modes apply).
// An existing directory is no error; an existing entry that is not a directory is.
Result<void> createDirectories(const std::string& path);

// Removes whatever is at `path`: a directory with everything in it, a file, a link
// (the link itself, never what it points to), read-only entries included. On
// POSIX a folder inside it that cannot be listed, searched or emptied is given
// its owner's rights first; the folder holding `path` is left as it is. Nothing
// at `path` is no error.
Result<void> removeTree(const std::string& path);

// Removes everything inside the directory at `dir` and keeps the directory itself
// (a folder a file system is mounted on cannot be removed). Entries are removed as
// removeTree removes them. `dir` must be a real directory: a link standing there is
// an error, never followed.
Result<void> removeContents(const std::string& dir);

// The first folder below `dir`, in walk order, on which another file system is
// mounted, or nothing: emptying `dir` must stay on its own file system. Links are
// not followed. On Windows a mounted volume is a reparse point, which removeTree
// removes as a link, so there is never one to report.
Result<std::optional<std::string>> findMountPointBelow(const std::string& dir);

// The absolute path of what `path` names, with every link on the way and at its
// end followed, as the system resolves it; an error when that fails (a dangling
// link, a loop, a missing entry).
Result<std::string> resolvePath(const std::string& path);

// Removes one file or link; nothing there is an error.
Result<void> removeFile(const std::string& path);

// Reads a whole regular file, or only its first `maxBytes` bytes. For files of
// bounded size only (scripts, the build description); use copyFile for payloads.
Result<std::string> readFile(const std::string& path, size_t maxBytes = SIZE_MAX);

// Reads a file from its start in blocks of a fixed size and passes each to
// `consume`, which returns false to stop early. Memory use does not depend on the
// file's size.
Result<void> readFileBlocks(const std::string& path,
                            const std::function<bool(std::string_view block)>& consume);

// Writes `data` to a new file and renames it over `path`: a link or anything else
// standing at `path` is replaced by the file, never written through. `mode`
// applies where the platform honours permission modes (before the umask).
Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// A file open for appending, opened without creating it.
class AppendFile {
  public:
    static Result<AppendFile> open(const std::string& path);
    AppendFile(AppendFile&& other) noexcept
        : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}
    AppendFile& operator=(AppendFile&&) = delete;
    AppendFile(const AppendFile&) = delete;
    ~AppendFile() { (void)close(); }
    Result<void> write(std::string_view data);
    Result<void> close();

  private:
    static constexpr std::intptr_t kClosed = -1;
    AppendFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;
    std::string path_;  // for the errors, which name the file as all others do
};

// What opening a file does with a link at the end of its path. A file the build
// checked as a plain file is opened with `refuse`, so that one swapped for a link
// since then (to a secret elsewhere on the agent) is refused, not read through.
enum class AtLink {
    follow,  // open what the link points to
    refuse,  // open only an entry that is no link (on Windows: no reparse point)
};

// A regular file read from its start in blocks, for files of any size.
class InputFile {
  public:
    static Result<InputFile> open(const std::string& path, AtLink atLink = AtLink::follow);
    InputFile(InputFile&& other) noexcept
        : handle_(std::exchange(other.handle_, kClosed)),
          size_(other.size_),
          modificationTime_(other.modificationTime_),
          path_(std::move(other.path_)) {}
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    ~InputFile();
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    // When the file was last written, in seconds since 1970-01-01 UTC.
    std::int64_t modificationTime() const { return modificationTime_; }
    // Reads up to `capacity` bytes into `buffer`; 0 only at the end of the file.
    Result<size_t> read(char* buffer, size_t capacity);
    // Moves where the next read starts to `offset` bytes from the file's start.
    Result<void> seekTo(std::uint64_t offset);

  private:
    static constexpr std::intptr_t kClosed = -1;
    InputFile() = default;
    std::intptr_t handle_ = kClosed;
    std::uint64_t size_ = 0;
    std::int64_t modificationTime_ = 0;
    std::string path_;
};

// A new file written from its start in blocks, whose earlier bytes can be
// rewritten in place (headers whose values are known only once the data after
// them is written). It is written under a name of its own in the same folder and
// takes its place at `path` only when close() succeeds, replacing whatever stood
// there; dropped without close(), it is removed and `path` stays as it was.
class OutputFile {
  public:
    static Result<OutputFile> create(const std::string& path, unsigned mode = 0644);
    OutputFile(OutputFile&& other) noexcept
        : handle_(std::exchange(other.handle_, kClosed)),
          position_(other.position_),
          path_(std::move(other.path_)),
          workPath_(std::move(other.workPath_)) {}
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();
    // Appends at the end of what was written so far.
    Result<void> write(std::string_view data);
    // Overwrites bytes already written, from `offset` on; the end stays where it is.
    Result<void> writeAt(std::uint64_t offset, std::string_view data);
    // The number of bytes written so far: where the next write goes.
    std::uint64_t position() const { return position_; }
    // Closes the file and puts it at its path.
    Result<void> close();

  private:
    static constexpr std::intptr_t kClosed = -1;
    OutputFile() = default;
    std::intptr_t handle_ = kClosed;
    std::uint64_t position_ = 0;
    std::string path_;
    std::string workPath_;  // where it is written until close()
};

// Told, after each block a copy wrote, how many bytes it has copied so far and
// the source's size when it was opened.
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// Copies the regular file `src` to a new file renamed over `dst` (replacing any
// file or link there), in fixed-size blocks: memory use does not depend on the
// file's size.
Result<void> copyFile(const std::string& src, const std::string& dst,
                      const CopyProgress& progress = nullptr, AtLink atLink = AtLink::follow);

// Renames `from` to `to`, replacing a file already at `to`.
Result<void> renameReplace(const std::string& from, const std::string& to);

// The system's temporary directory: GetTempPathW on Windows, $TMPDIR or /tmp elsewhere.
std::string tempDirectory();

// Creates a new directory in `parent` named `prefix` followed by a random decimal
// number, only when no entry of that name exists (another number is drawn on a
// clash); mode 0700 where modes apply. Returns its path.
Result<std::string> createUniqueDirectory(const std::string& parent, std::string_view prefix);

}  // namespace veskalpkg::platform
