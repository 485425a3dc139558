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

#include "util/paths.h"

namespace veskalpkg::platform {

namespace {

// The system's reason, in the form "<op> <path>: <message>", so that an error
// passed on unchanged still says which file it concerns.
Error systemError(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

DirEntry entryFromStat(std::string name, const struct stat& st) {
    DirEntry e;
    e.name = std::move(name);
    e.isLink = S_ISLNK(st.st_mode);
    e.isDirectory = S_ISDIR(st.st_mode);
    e.isPlainFile = S_ISREG(st.st_mode);
    return e;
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

}  // namespace

Result<std::vector<DirEntry>> listDirectory(const std::string& dir) {
    Dir d(opendir(dir.c_str()));
    if (!d.get()) return systemError("open", dir, errno);
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(d.get());
        if (!ent) {
            if (errno) return systemError("readdir", dir, errno);
            break;
        }
        const std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(d.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we listed
            return systemError("lstat", joinPath({dir, name}), errno);
        }
        entries.push_back(entryFromStat(name, st));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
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

// Removes the entries of a directory, then the directory. Links are unlinked,
// never entered: lstat decides what an entry is.
Result<void> removeDirectoryTree(const std::string& dir) {
    auto entries = listDirectory(dir);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        const std::string path = joinPath({dir, e.name});
        if (e.isDirectory) {
            if (auto r = removeDirectoryTree(path); !r) return r.error();
        } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            // A directory without write permission cannot lose entries; the
            // owner may grant it to itself.
            if (err == EACCES && chmod(dir.c_str(), 0700) == 0 && unlink(path.c_str()) == 0) {
                continue;
            }
            return systemError("unlink", path, err);
        }
    }
    if (rmdir(dir.c_str()) != 0 && errno != ENOENT) return systemError("rmdir", dir, errno);
    return {};
}

}  // namespace

Result<void> removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return systemError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) return removeDirectoryTree(path);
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return systemError("open", path, errno);
    Result<void> written = writeAll(fd, data, path);
    if (::close(fd) != 0 && written) written = systemError("close", path, errno);
    return written;
}

Result<AppendFile> AppendFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    AppendFile f;
    f.handle_ = fd;
    return f;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

AppendFile::~AppendFile() { close(); }

Result<void> AppendFile::write(std::string_view data) {
    if (handle_ < 0) return Error("write: file is closed");
    return writeAll(static_cast<int>(handle_), data, "appended file");
}

Result<void> AppendFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0) return Error(std::string("close: ") + std::strerror(errno));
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
    return f;
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), path_(std::move(other.path_)) {
    other.handle_ = -1;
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

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_), position_(other.position_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

OutputFile::~OutputFile() { (void)close(); }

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

Result<void> copyFile(const std::string& src, const std::string& dst) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return systemError("open", src, errno);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return systemError("open", dst, err);
    }
    Result<void> copied;
    static constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    for (;;) {
        const ssize_t n = ::read(in, buf.get(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            copied = systemError("read", src, errno);
            break;
        }
        if (n == 0) break;
        copied = writeAll(out, std::string_view(buf.get(), static_cast<size_t>(n)), dst);
        if (!copied) break;
    }
    ::close(in);
    if (::close(out) != 0 && copied) copied = systemError("close", dst, errno);
    return copied;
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

Result<std::string> currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE) return Error(std::string("getwd: ") + std::strerror(errno));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace veskalpkg::platform
