#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/fresh_name.h"
#include "platform/interrupt.h"
#include "platform/listing.h"
#include "util/paths.h"

namespace veskalpkg::platform {

namespace {

// Whether the directory `name` in the one open as `parentFd`, of status `st`, is
// where another file system is mounted: its device differs from its parent's, or
// (a bind mount of the same device) the system marks it a mount's root.
bool isMountRoot(int parentFd, const char* name, const struct stat& st) {
    struct stat parent;
    if (::fstat(parentFd, &parent) == 0 && parent.st_dev != st.st_dev) return true;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx sx;
    if (::statx(parentFd, name, AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#else
    (void)name;
#endif
    return false;
}

// The system's reason, in the form "<op> <path>: <message>", so that an error
// passed on unchanged still says which file it concerns.
Error systemError(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// What a device, FIFO or socket is called in a message; null for anything else.
const char* specialKindName(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

EntryKind kindOfMode(mode_t mode) {
    EntryKind kind;
    kind.isLink = S_ISLNK(mode);
    kind.isDirectory = S_ISDIR(mode);
    kind.isPlainFile = S_ISREG(mode);
    kind.isSpecial = specialKindName(mode) != nullptr;
    return kind;
}

DirEntry entryFromStat(std::string name, const struct stat& st) {
    return makeDirEntry(std::move(name), kindOfMode(st.st_mode));
}

// Owns a file descriptor and closes it on every way out.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

class Dir {
  public:
    explicit Dir(DIR* d) : d_(d) {}
    ~Dir() {
        if (d_) closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }

  private:
    DIR* d_;
};

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Opens a regular file (links followed) for reading. A FIFO would block the open
// until someone writes to it, a device would be read from the hardware: both are
// refused from what the path names before anything is opened. The descriptor is
// opened without blocking and looked at again, in case something was put at the
// path meanwhile, then set back to blocking reads.
Result<int> openForReading(const std::string& path, AtLink atLink = AtLink::follow) {
    const bool follow = atLink == AtLink::follow;
    const auto linkFound = [&] {
        return Error("open " + path + ": a link where a plain file was checked, not followed");
    };
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return systemError("open", path, errno);
    }
    if (S_ISLNK(st.st_mode)) return linkFound();
    if (const char* special = specialKindName(st.st_mode)) {
        return Error("open " + path + ": " + special + ", not a regular file");
    }
    // O_NOFOLLOW closes the gap between the lstat and the open.
    Fd fd(::open(path.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
    if (!fd.valid())
        return errno == ELOOP && !follow ? linkFound() : systemError("open", path, errno);
    if (::fstat(fd.get(), &st) != 0) return systemError("stat", path, errno);
    if (const char* special = specialKindName(st.st_mode)) {
        return Error("open " + path + ": " + special + ", not a regular file");
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return systemError("open", path, errno);
    }
    return fd.release();
}

// Closes the new file `fd` written at `work` and renames it over `path`; on any
// failure the new file is removed and `path` stays as it was.
Result<void> commitReplacement(int fd, const std::string& work, const std::string& path) {
    Result<void> done;
    if (::close(fd) != 0) done = systemError("close", path, errno);
    if (done && ::rename(work.c_str(), path.c_str()) != 0)
        done = systemError("replace", path, errno);
    if (!done) ::unlink(work.c_str());
    return done;
}

// A file being written under a name of its own in the folder of `path`, and put
// at `path` by rename(2) once it is complete. rename replaces the entry standing
// at `path` whatever it is (a file, a symbolic or hard link, a device, a FIFO)
// without opening it, so nothing is written through a link or into another name
// of the same file, nothing waits for a FIFO's reader, and a reader of `path`
// sees the old file or the new one, never half of one. Dropped before commit(),
// the new file is removed.
class ReplacingFile {
  public:
    static Result<ReplacingFile> create(const std::string& path, unsigned mode) {
        int fd = -1;
        const auto work = createAtFreshName(
            workFileName(path), [&](const std::string& candidate) -> Result<bool> {
                fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            static_cast<mode_t>(mode));
                if (fd >= 0) return true;
                if (errno != EEXIST) return systemError("open", path, errno);
                return false;
            });
        if (!work) return work.error();
        return ReplacingFile(fd, path, *work);
    }

    ReplacingFile(ReplacingFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          path_(std::move(other.path_)),
          work_(std::move(other.work_)) {}
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(work_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& workPath() const { return work_; }

    Result<void> commit() { return commitReplacement(std::exchange(fd_, -1), work_, path_); }
    // Hands the open file over to a caller that commits it later itself.
    int release() { return std::exchange(fd_, -1); }

  private:
    ReplacingFile(int fd, std::string path, std::string work)
        : fd_(fd), path_(std::move(path)), work_(std::move(work)) {}

    int fd_;
    std::string path_;
    std::string work_;
};

// A directory opened for removing what is in it: read for its listing, and
// reached through its parent's descriptor without following a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Gives the owner full rights to the directory open as `fd`, when it lacks any:
// listing needs read, reaching its entries search, removing them write. True
// when the mode changed, so that a retry can succeed.
bool grantOwnerAccess(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    return ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

// The same for the directory `name` in `parentFd`, which could not be opened for
// listing. The change goes to the directory itself, never through a link that
// may have taken its name (glibc refuses a link with AT_SYMLINK_NOFOLLOW).
bool grantOwnerAccessAt(int parentFd, const char* name) {
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    return ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> removeEntryAt(int parentFd, const std::string& parentPath, const std::string& name,
                           bool mayMendParent);

// Removes everything in the directory open as `dirFd`, named `path` in messages.
// Its entries are read first and removed in byte-wise order of their names.
Result<void> removeContentsAt(int dirFd, const std::string& path) {
    std::vector<std::string> names;
    {
        const int listFd = ::dup(dirFd);
        if (listFd < 0) return systemError("open", path, errno);
        Dir d(::fdopendir(listFd));
        if (!d.get()) {
            ::close(listFd);
            return systemError("open", path, errno);
        }
        for (;;) {
            errno = 0;
            const dirent* ent = ::readdir(d.get());
            if (!ent) {
                if (errno) return systemError("readdir", path, errno);
                break;
            }
            const std::string_view name = ent->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (auto r = removeEntryAt(dirFd, path, name, true); !r) return r;
    }
    return {};
}

// Removes the entry `name` of the directory open as `parentFd` (named
// `parentPath`): a directory with its contents, anything else by unlinking it.
// What the entry is comes from the entry itself, never through a link; a
// directory is entered only through a descriptor opened with O_NOFOLLOW, so an
// entry swapped for a link meanwhile is removed as a link, and its target is
// never touched. `mayMendParent`: whether the parent may be given its owner's
// rights when it refuses the removal (not the folder holding what is removed).
Result<void> removeEntryAt(int parentFd, const std::string& parentPath, const std::string& name,
                           bool mayMendParent) {
    const std::string path = joinPath({parentPath, name});
    const char* const n = name.c_str();
    // An entry that changes its kind between the look and the removal is looked at
    // again; one that keeps changing is reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st;
        if (::fstatat(parentFd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            if (errno != EACCES || !mayMendParent || !grantOwnerAccess(parentFd)) {
                return systemError("lstat", path, errno);
            }
            continue;
        }
        const bool isDirectory = S_ISDIR(st.st_mode);
        if (isDirectory && isMountRoot(parentFd, n, st)) {
            // Its files are another file system's, and the folder cannot go.
            return Error("remove " + path +
                         ": another file system is mounted there; it is left as it is");
        }
        if (isDirectory) {
            Fd dir(::openat(parentFd, n, kDirectoryFlags));
            if (!dir.valid() && errno == EACCES && grantOwnerAccessAt(parentFd, n)) {
                dir = Fd(::openat(parentFd, n, kDirectoryFlags));
            }
            if (!dir.valid()) {
                if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;  // swapped
                return systemError("open", path, errno);
            }
            if (auto r = removeContentsAt(dir.get(), path); !r) return r;
        }
        const int flags = isDirectory ? AT_REMOVEDIR : 0;
        if (::unlinkat(parentFd, n, flags) == 0) return {};
        int err = errno;
        if (err == EACCES && mayMendParent && grantOwnerAccess(parentFd)) {
            if (::unlinkat(parentFd, n, flags) == 0) return {};
            err = errno;
        }
        if (err == ENOENT) return {};
        // A directory where a file was, or the reverse: look again.
        if (err == EISDIR || err == ENOTDIR || (err == EPERM && !isDirectory)) continue;
        return systemError(isDirectory ? "rmdir" : "unlink", path, err);
    }
    return Error("remove " + path + ": it keeps changing while it is removed");
}

// The folder holding `path`, opened only to reach `path` from it.
Result<Fd> openParent(const std::string& path) {
    const std::string parent = dirName(path);
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    Fd fd(::open(parent.c_str(), flags));
    if (!fd.valid()) return systemError("open", parent, errno);
    return fd;
}

}  // namespace

Result<void> addDirectoryEntries(const std::string& dir, DirListing& listing) {
    Dir d(opendir(dir.c_str()));
    if (!d.get()) return systemError("open", dir, errno);
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(d.get());
        if (!ent) {
            if (errno) return systemError("readdir", dir, errno);
            break;
        }
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        // Most file systems report the type with the name; an entry is examined
        // (never through a link) only where the type is unknown.
        if (ent->d_type != DT_UNKNOWN) {
            listing.add(name, kindOfMode(DTTOIF(ent->d_type)));
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(d.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we listed
            return systemError("lstat", joinPath({dir, name}), errno);
        }
        listing.add(name, kindOfMode(st.st_mode));
    }
    return {};
}

Result<DirEntry> entryAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return systemError("lstat", path, errno);
    return entryFromStat(baseName(path), st);
}

bool exists(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

Result<void> createDirectories(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return systemError("mkdir", path, EEXIST);
    }
    const std::string parent = dirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto r = createDirectories(parent); !r) return r.error();
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        // Another process may have made it meanwhile; only a directory will do.
        if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return {};
        }
        return systemError("mkdir", path, err);
    }
    return {};
}

Result<void> removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return systemError("lstat", path, errno);
    }
    auto parent = openParent(path);
    if (!parent) return parent.error();
    // The folder holding `path` is not part of what is removed: its permissions
    // stay as the user set them.
    return removeEntryAt(parent->get(), dirName(path), baseName(path), false);
}

Result<std::optional<std::string>> findMountPointBelow(const std::string& dir) {
    std::optional<std::string> found;
    const Result<void> walked = walkTree(dir, [&](const std::string& path, const DirEntry& entry) {
        if (!entry.isDirectory || path.size() == dir.size()) return WalkAction::next;
        const std::string parent = dirName(path);
        Fd parentFd(::open(parent.c_str(), kDirectoryFlags));
        struct stat st;
        const std::string name = baseName(path);
        if (parentFd.valid() &&
            ::fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && isMountRoot(parentFd.get(), name.c_str(), st)) {
            found = path;
            return WalkAction::stop;
        }
        return WalkAction::next;
    });
    if (!walked) return walked.error();
    return found;
}

Result<void> removeContents(const std::string& dir) {
    auto parent = openParent(dir);
    if (!parent) return parent.error();
    const std::string name = baseName(dir);
    Fd fd(::openat(parent->get(), name.c_str(), kDirectoryFlags));
    if (!fd.valid() && errno == EACCES && grantOwnerAccessAt(parent->get(), name.c_str())) {
        fd = Fd(::openat(parent->get(), name.c_str(), kDirectoryFlags));
    }
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP) return Error("open " + dir + ": a link, not a directory");
        return systemError("open", dir, err);
    }
    return removeContentsAt(fd.get(), dir);
}

Result<std::string> resolvePath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return systemError("resolve", path, errno);
    return std::string(resolved.get());
}

Result<void> removeFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return {};
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
    const auto opened = openForReading(path);
    if (!opened) return opened.error();
    const Fd fd(*opened);
    std::string data;
    char buf[65536];
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, maxBytes - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", path, errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) {
    auto file = ReplacingFile::create(path, mode);
    if (!file) return file.error();
    if (auto r = writeAll(file->fd(), data, path); !r) return r;
    return file->commit();
}

Result<AppendFile> AppendFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    return AppendFile(fd, path);
}

Result<void> AppendFile::write(std::string_view data) {
    if (handle_ == kClosed) return Error("write " + path_ + ": file is closed");
    return writeAll(static_cast<int>(handle_), data, path_);
}

Result<void> AppendFile::close() {
    if (handle_ == kClosed) return {};
    const int fd = static_cast<int>(std::exchange(handle_, kClosed));
    if (::close(fd) != 0) return systemError("close", path_, errno);
    return {};
}

Result<InputFile> InputFile::open(const std::string& path, AtLink atLink) {
    const auto opened = openForReading(path, atLink);
    if (!opened) return opened.error();
    InputFile f;
    f.handle_ = *opened;
    f.path_ = path;
    struct stat st {};
    if (fstat(*opened, &st) != 0) return systemError("stat", path, errno);
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    f.modificationTime_ = static_cast<std::int64_t>(st.st_mtime);
    return f;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<size_t> InputFile::read(char* buffer, size_t capacity) {
    for (;;) {
        // Files of any size are read through here, block by block: the place
        // where a long read notices an interrupt.
        if (auto r = checkInterrupt(); !r) return r.error();
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return systemError("read", path_, errno);
    }
}

Result<void> InputFile::seekTo(std::uint64_t offset) {
    if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return systemError("seek", path_, errno);
    }
    return {};
}

Result<OutputFile> OutputFile::create(const std::string& path, unsigned mode) {
    auto file = ReplacingFile::create(path, mode);
    if (!file) return file.error();
    OutputFile f;
    f.workPath_ = file->workPath();
    f.handle_ = file->release();
    f.path_ = path;
    return f;
}

OutputFile::~OutputFile() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(std::exchange(handle_, kClosed)));
    ::unlink(workPath_.c_str());
}

Result<void> OutputFile::write(std::string_view data) {
    if (handle_ < 0) return Error("write " + path_ + ": file is closed");
    if (auto r = writeAll(static_cast<int>(handle_), data, path_); !r) return r;
    position_ += data.size();
    return {};
}

Result<void> OutputFile::writeAt(std::uint64_t offset, std::string_view data) {
    if (handle_ < 0) return Error("write " + path_ + ": file is closed");
    if (offset > position_ || data.size() > position_ - offset) {
        return Error("write " + path_ + ": rewrite past the end of what was written");
    }
    while (!data.empty()) {
        const ssize_t n = ::pwrite(static_cast<int>(handle_), data.data(), data.size(),
                                   static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path_, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> OutputFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(std::exchange(handle_, kClosed));
    return commitReplacement(fd, workPath_, path_);
}

Result<void> copyFile(const std::string& src, const std::string& dst, const CopyProgress& progress,
                      AtLink atLink) {
    const auto opened = openForReading(src, atLink);
    if (!opened) return opened.error();
    const Fd in(*opened);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return systemError("stat", src, errno);
    const auto total = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    auto out = ReplacingFile::create(dst, 0644);
    if (!out) return out.error();
    static constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    for (;;) {
        if (auto r = checkInterrupt(); !r) return r;
        const ssize_t n = ::read(in.get(), buf.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", src, errno);
        }
        if (n == 0) break;
        if (auto r = writeAll(out->fd(), std::string_view(buf.get(), static_cast<size_t>(n)), dst);
            !r) {
            return r;
        }
        copied += static_cast<std::uint64_t>(n);
        if (progress) progress(copied, total);
    }
    return out->commit();
}

Result<void> renameReplace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return Error("rename " + from + " " + to + ": " + std::strerror(errno));
    }
    return {};
}

std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

Result<std::string> createUniqueDirectory(const std::string& parent, std::string_view prefix) {
    return createAtFreshName(uniqueDirectoryName(parent, prefix),
                             [](const std::string& path) -> Result<bool> {
                                 // mkdir fails with EEXIST on any existing entry, links included.
                                 if (mkdir(path.c_str(), 0700) == 0) return true;
                                 if (errno != EEXIST) return systemError("mkdir", path, errno);
                                 return false;
                             });
}

}  // namespace veskalpkg::platform
