#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "platform/listing.h"
#include "util/paths.h"

namespace veskalpkg::platform {

namespace {

// The system's reason, in the form "<op> <path>: <message>", so that an error
// passed on unchanged still says which file it concerns.
Error systemError(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

EntryKind kindOfMode(mode_t mode) {
    EntryKind kind;
    kind.isLink = S_ISLNK(mode);
    kind.isDirectory = S_ISDIR(mode);
    kind.isPlainFile = S_ISREG(mode);
    return kind;
}

DirEntry entryFromStat(std::string name, const struct stat& st) {
    return makeDirEntry(std::move(name), kindOfMode(st.st_mode));
}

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

// Opens `path` for writing it whole, creating it or emptying it. A link standing
// there is removed and a new file created in its place: files are never written
// through a link into whatever it points at (nor created at a dangling link's
// target).
Result<int> openForReplacing(const std::string& path, unsigned mode) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) return fd;
    const int err = errno;
    struct stat st;
    // ELOOP also comes from too many links on the way to `path`; only a link at
    // `path` itself is ours to replace.
    if (err != ELOOP || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return systemError("open", path, err);
    }
    if (unlink(path.c_str()) != 0) return systemError("unlink", path, errno);
    fd = ::open(path.c_str(), flags | O_EXCL, mode);
    if (fd < 0) return systemError("open", path, errno);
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

namespace {

// Gives the owner full rights to a directory that is being removed, when it
// lacks any: listing needs read, reaching its entries search, removing them
// write. True when the mode changed, so that a retry can succeed.
bool grantOwnerAccess(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    return chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
}

// Removes one entry of `dir`: a file or link is unlinked, an emptied directory
// removed. A write-protected `dir` is made writable first, since read-only
// entries are to be removed too.
Result<void> removeEntry(const std::string& dir, const std::string& path, bool isDirectory) {
    auto attempt = [&] { return isDirectory ? rmdir(path.c_str()) : unlink(path.c_str()); };
    if (attempt() == 0 || errno == ENOENT) return {};
    int err = errno;
    if (err == EACCES && grantOwnerAccess(dir)) {
        if (attempt() == 0 || errno == ENOENT) return {};
        err = errno;
    }
    return systemError(isDirectory ? "rmdir" : "unlink", path, err);
}

// Removes everything in a directory, depth first. Links are unlinked, never
// entered: lstat decides what an entry is. A folder that cannot be listed or
// searched is opened up first.
Result<void> removeDirectoryContents(const std::string& dir) {
    auto entries = listDirectory(dir);
    if (!entries && grantOwnerAccess(dir)) entries = listDirectory(dir);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        const std::string path = joinPath({dir, e.name});
        if (e.isDirectory) {
            if (auto r = removeDirectoryContents(path); !r) return r;
        }
        if (auto r = removeEntry(dir, path, e.isDirectory); !r) return r;
    }
    return {};
}

}  // namespace

Result<void> removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return systemError("lstat", path, errno);
    }
    // The folder holding `path` is not part of what is removed: its permissions
    // stay as the user set them.
    if (S_ISDIR(st.st_mode)) {
        if (auto r = removeDirectoryContents(path); !r) return r;
        if (rmdir(path.c_str()) != 0 && errno != ENOENT) return systemError("rmdir", path, errno);
        return {};
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("unlink", path, errno);
    return {};
}

Result<void> removeFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return {};
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    std::string data;
    char buf[65536];
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - data.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return systemError("read", path, err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) {
    const auto opened = openForReplacing(path, mode);
    if (!opened) return opened.error();
    const int fd = *opened;
    Result<void> written = writeAll(fd, data, path);
    if (::close(fd) != 0 && written) written = systemError("close", path, errno);
    return written;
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

Result<InputFile> InputFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    InputFile f;
    f.handle_ = fd;
    f.path_ = path;
    struct stat st {};
    if (fstat(fd, &st) != 0) return systemError("stat", path, errno);
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    f.modificationTime_ = static_cast<std::int64_t>(st.st_mtime);
    return f;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<size_t> InputFile::read(char* buffer, size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, capacity);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return systemError("read", path_, errno);
    }
}

Result<OutputFile> OutputFile::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("open", path, errno);
    OutputFile f;
    f.handle_ = fd;
    f.path_ = path;
    return f;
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
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0) return systemError("close", path_, errno);
    return {};
}

Result<void> copyFile(const std::string& src, const std::string& dst,
                      const CopyProgress& progress) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return systemError("open", src, errno);
    struct stat st {};
    if (fstat(in, &st) != 0) {
        const int error = errno;
        ::close(in);
        return systemError("stat", src, error);
    }
    const auto total = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t copied = 0;
    const auto opened = openForReplacing(dst, 0644);
    if (!opened) {
        ::close(in);
        return opened.error();
    }
    const int out = *opened;
    Result<void> result;
    static constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    for (;;) {
        const ssize_t n = ::read(in, buf.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = systemError("read", src, errno);
            break;
        }
        if (n == 0) break;
        result = writeAll(out, std::string_view(buf.get(), static_cast<size_t>(n)), dst);
        if (!result) break;
        copied += static_cast<std::uint64_t>(n);
        if (progress) progress(copied, total);
    }
    ::close(in);
    if (::close(out) != 0 && result) result = systemError("close", dst, errno);
    return result;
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
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string path =
            joinPath({parent, std::string(prefix) + std::to_string(rng() % 4294967296ULL)});
        // mkdir fails with EEXIST on any existing entry, links included.
        if (mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return systemError("mkdir", path, errno);
    }
    return Error("mkdir " + joinPath({parent, std::string(prefix) + "*"}) +
                 ": too many names taken");
}

}  // namespace veskalpkg::platform
