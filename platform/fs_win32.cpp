#include "platform/fs.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/fresh_name.h"
#include "platform/interrupt.h"
#include "platform/listing.h"
#include "platform/win32_util.h"
#include "util/paths.h"

namespace veskalpkg::platform {

using win32::Handle;
using win32::narrow;
using win32::systemError;
using win32::widen;

namespace {

#ifndef IO_REPARSE_TAG_DEDUP
#define IO_REPARSE_TAG_DEDUP 0x80000013L
#endif

// A tag of 0 never comes from Windows itself but is how Wine shows a symbolic
// link made on the Linux side to a directory, and only to the directory listing
// and GetFileAttributesW: the handle-based query answers as for the directory it
// points to. Worse, every Win32 call that would remove or move such a link
// (DeleteFileW, RemoveDirectoryW, MoveFileExW, delete-on-close) acts on its
// target instead.
bool isHostLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag == 0;
}

// Symbolic links and junctions carry name-surrogate tags. Host links seen through
// Wine are links too, so that nothing is ever entered or deleted through them.
bool isLinkTag(DWORD attributes, DWORD tag) {
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return IsReparseTagNameSurrogate(tag) || isHostLink(attributes, tag);
}

EntryKind kindOf(DWORD attributes, DWORD tag) {
    EntryKind kind;
    kind.isLink = isLinkTag(attributes, tag);
    kind.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !kind.isLink;
    const bool reparse = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    kind.isPlainFile = !(attributes & FILE_ATTRIBUTE_DEVICE) &&
                       !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       (!reparse || tag == static_cast<DWORD>(IO_REPARSE_TAG_DEDUP));
    kind.isSpecial = (attributes & FILE_ATTRIBUTE_DEVICE) && !kind.isLink;
    return kind;
}

DirEntry makeEntry(std::string name, DWORD attributes, DWORD tag) {
    return makeDirEntry(std::move(name), kindOf(attributes, tag));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isMissingError(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH;
}

Result<void> writeAll(HANDLE h, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
            return systemError("write", path, GetLastError());
        }
        data.remove_prefix(written);
    }
    return {};
}

// Clears the read-only attribute so that the entry can be deleted.
void makeWritable(const std::wstring& wpath) {
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(wpath.c_str(),
                           attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

// A file just written is often opened for a moment by a virus scanner or the
// search indexer, without sharing deletion, and deleting or renaming it fails
// meanwhile with a sharing violation or "access denied". Such a failure is tried
// again after growing pauses, about half a second in all, before it is reported
// with the last error (GetLastError still holds it when this returns false).
template <class Operation>
bool retryWhileHeld(const Operation& operation) {
    static constexpr DWORD kPausesMs[] = {1, 5, 10, 20, 40, 80, 150, 200};
    for (const DWORD pause : kPausesMs) {
        if (operation()) return true;
        const DWORD err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED &&
            err != ERROR_LOCK_VIOLATION) {
            return false;
        }
        Sleep(pause);
    }
    return operation();
}

// What the directory listing says about the entry at `path` itself, or nothing
// when it cannot say (a drive root, a name with wildcards, no such entry).
std::optional<WIN32_FIND_DATAW> listedEntry(const std::wstring& wpath) {
    const size_t nameStart = wpath.find_last_of(L"\\/:");
    const std::wstring_view name =
        std::wstring_view(wpath).substr(nameStart == std::wstring::npos ? 0 : nameStart + 1);
    if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring_view::npos) {
        return std::nullopt;
    }
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW(wpath.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(find);
    return data;
}

// Removes one non-directory entry or one link (a directory link is removed with
// RemoveDirectoryW, which deletes the link and never its target).
Result<void> removeSingle(const std::string& path, bool directoryLink) {
    const std::wstring wpath = widen(path);
    auto attempt = [&] {
        return directoryLink ? RemoveDirectoryW(wpath.c_str()) : DeleteFileW(wpath.c_str());
    };
    if (attempt()) return {};
    DWORD err = GetLastError();
    if (isMissingError(err)) return {};
    // A read-only entry is made writable first; what is still refused may only be
    // held for a moment.
    if (err == ERROR_ACCESS_DENIED) makeWritable(wpath);
    if (retryWhileHeld(attempt)) return {};
    err = GetLastError();
    if (isMissingError(err)) return {};
    return systemError("remove", path, err);
}

// Removes a file or a link, never what a link points to.
Result<void> removeEntry(const std::string& path) {
    const std::wstring wpath = widen(path);
    const DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (const auto listed = listedEntry(wpath);
            listed && isHostLink(listed->dwFileAttributes, listed->dwReserved0)) {
            return Error("remove " + path +
                         ": a symbolic link of the host system, which Wine cannot remove "
                         "without deleting what it points to");
        }
    }
    // A link's own directory attribute tells which call removes the link itself.
    const bool directoryLink =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return removeSingle(path, directoryLink);
}

Result<void> removeDirectoryTree(const std::string& dir);

// Removes the entries of `dir`, which the caller holds (holdDirectory).
Result<void> removeDirectoryContents(const std::string& dir) {
    auto entries = listDirectory(dir);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        const std::string path = joinPath({dir, e.name});
        auto r = e.isDirectory ? removeDirectoryTree(path) : removeEntry(path);
        if (!r) return r.error();
    }
    return {};
}

// Opens the real directory `dir` (never through a reparse point) and holds it
// without sharing deletion while its entries are removed: so long as the handle
// is open, nobody can rename it or replace it by a link, and the paths below it
// reach into it and nowhere else. An invalid handle when `dir` is no real
// directory (any more): then it is removed as what it is.
Result<Handle> holdDirectory(const std::string& dir) {
    Handle h(CreateFileW(widen(dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return systemError("open", dir, GetLastError());
    // Held, it cannot change any more: what it is now, it stays.
    const auto entry = entryAt(dir);
    if (!entry) return entry.error();
    if (!entry->isDirectory) return Handle();
    return h;
}

Result<void> removeDirectoryTree(const std::string& dir) {
    {
        auto held = holdDirectory(dir);
        if (!held) return held.error();
        if (!held->valid()) return removeEntry(dir);  // a link took its place
        if (auto r = removeDirectoryContents(dir); !r) return r;
    }
    return removeSingle(dir, true);
}

}  // namespace

Result<void> addDirectoryEntries(const std::string& dir, DirListing& listing) {
    const std::wstring pattern = widen(joinPath({dir, "*"}));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return systemError("open", dir, GetLastError());
    std::string name;  // one conversion buffer for the whole folder
    do {
        const std::wstring_view wname = data.cFileName;
        if (wname == L"." || wname == L"..") continue;
        win32::narrowInto(wname, name);
        listing.add(name, kindOf(data.dwFileAttributes, data.dwReserved0));
    } while (FindNextFileW(find, &data));
    const DWORD err = GetLastError();
    FindClose(find);
    if (err != ERROR_NO_MORE_FILES) return systemError("readdir", dir, err);
    return {};
}

Result<DirEntry> entryAt(const std::string& path) {
    const std::wstring wpath = widen(path);
    Handle h(CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return systemError("lstat", path, GetLastError());
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) {
        return systemError("lstat", path, GetLastError());
    }
    DirEntry entry = makeEntry(baseName(path), info.FileAttributes, info.ReparseTag);
    // The queries can disagree (Wine, host links): the entry is a link when any
    // of them says so, so that it is never entered or deleted through.
    if (!entry.isLink) {
        if (const auto listed = listedEntry(wpath)) {
            DirEntry seen = makeEntry(entry.name, listed->dwFileAttributes, listed->dwReserved0);
            if (seen.isLink) entry = std::move(seen);
        }
    }
    return entry;
}

bool exists(const std::string& path) {
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows links, so a link whose
    // target is gone counts as missing.
    Handle h(CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.valid()) return true;
    return !isMissingError(GetLastError());
}

Result<void> createDirectories(const std::string& path) {
    const std::wstring wpath = widen(path);
    DWORD attributes = GetFileAttributesW(wpath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return systemError("mkdir", path, ERROR_ALREADY_EXISTS);
    }
    const std::string parent = dirName(path);
    if (parent != path && parent != ".") {
        if (auto r = createDirectories(parent); !r) return r.error();
    }
    if (!CreateDirectoryW(wpath.c_str(), nullptr)) {
        const DWORD err = GetLastError();
        attributes = GetFileAttributesW(wpath.c_str());
        if (err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return {};
        }
        return systemError("mkdir", path, err);
    }
    return {};
}

Result<void> removeTree(const std::string& path) {
    auto entry = entryAt(path);
    if (!entry) {
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && isMissingError(GetLastError())) {
            return {};
        }
        return entry.error();
    }
    if (entry->isDirectory) return removeDirectoryTree(path);
    return removeEntry(path);
}

Result<std::optional<std::string>> findMountPointBelow(const std::string&) {
    // A volume mounted in a folder is a reparse point, removed as a link.
    return std::optional<std::string>();
}

Result<void> removeContents(const std::string& dir) {
    auto held = holdDirectory(dir);
    if (!held) return held.error();
    if (!held->valid()) return Error("open " + dir + ": not a directory");
    return removeDirectoryContents(dir);
}

Result<std::string> resolvePath(const std::string& path) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT: every link is followed.
    Handle h(CreateFileW(widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return systemError("resolve", path, GetLastError());
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return systemError("resolve", path, GetLastError());
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);
    }
    // The name comes in its \\?\ form: C:\x as \\?\C:\x, \\host\share as
    // \\?\UNC\host\share.
    std::wstring_view name = buffer;
    if (name.substr(0, 8) == L"\\\\?\\UNC\\") return "\\\\" + narrow(name.substr(8));
    if (name.substr(0, 4) == L"\\\\?\\") name.remove_prefix(4);
    return narrow(name);
}

Result<void> removeFile(const std::string& path) {
    const std::wstring wpath = widen(path);
    if (!retryWhileHeld([&] { return DeleteFileW(wpath.c_str()); })) {
        return systemError("remove", path, GetLastError());
    }
    return {};
}

namespace {

// Removes a link (symbolic link or junction) standing at `path`, so that a file
// put there replaces it instead of going into whatever it points at.
Result<void> removeLinkAt(const std::string& path) {
    const auto entry = entryAt(path);
    if (!entry || !entry->isLink) return {};  // nothing there, or no link
    return removeEntry(path);                 // the link itself, never its target
}

// Opens a file for reading, only a file on disk: a device (a serial port, a
// console, a pipe named by its \\.\ path) could block or act on hardware.
Result<Handle> openForReading(const std::string& path, DWORD flags,
                              AtLink atLink = AtLink::follow) {
    const bool follow = atLink == AtLink::follow;
    // Without following, the open reaches the reparse point itself, whose
    // attributes then tell that it is one.
    Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         flags | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (!h.valid()) return systemError("open", path, GetLastError());
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        return Error("open " + path + ": a device, not a regular file");
    }
    if (!follow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info)) {
            return systemError("stat", path, GetLastError());
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return Error("open " + path + ": a link where a plain file was checked, not followed");
        }
    }
    return h;
}

// Closes the new file `h` written at `work` and puts it at `path` (replacing a
// file there, or a link, never what the link points at); on any failure the new
// file is removed and `path` stays as it was.
Result<void> commitReplacement(HANDLE h, const std::string& work, const std::string& path) {
    Result<void> done;
    if (!CloseHandle(h)) done = systemError("close", path, GetLastError());
    if (done) done = removeLinkAt(path);
    if (done) {
        const std::wstring wwork = widen(work);
        const std::wstring wpath = widen(path);
        if (!retryWhileHeld([&] {
                return MoveFileExW(wwork.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING);
            })) {
            done = systemError("replace", path, GetLastError());
        }
    }
    if (!done) DeleteFileW(widen(work).c_str());
    return done;
}

// A file being written under a name of its own in the folder of `path`, and
// renamed over `path` once it is complete: whatever stood at `path` is replaced,
// never opened or written through, and a reader of `path` sees the old file or
// the new one, never half of one. Dropped before commit(), the new file is
// removed.
class ReplacingFile {
  public:
    static Result<ReplacingFile> create(const std::string& path) {
        HANDLE h = INVALID_HANDLE_VALUE;
        const auto work = createAtFreshName(
            workFileName(path), [&](const std::string& candidate) -> Result<bool> {
                h = CreateFileW(widen(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) return true;
                const DWORD err = GetLastError();
                if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
                    return systemError("open", path, err);
                }
                return false;
            });
        if (!work) return work.error();
        return ReplacingFile(h, path, *work);
    }

    ReplacingFile(ReplacingFile&& other) noexcept
        : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)),
          path_(std::move(other.path_)),
          work_(std::move(other.work_)) {}
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() {
        if (h_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(h_);
        DeleteFileW(widen(work_).c_str());
    }

    HANDLE get() const { return h_; }
    const std::string& workPath() const { return work_; }
    Result<void> commit() {
        return commitReplacement(std::exchange(h_, INVALID_HANDLE_VALUE), work_, path_);
    }
    // Hands the open file over to a caller that commits it later itself.
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

  private:
    ReplacingFile(HANDLE h, std::string path, std::string work)
        : h_(h), path_(std::move(path)), work_(std::move(work)) {}

    HANDLE h_;
    std::string path_;
    std::string work_;
};

}  // namespace

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
    auto opened = openForReading(path, FILE_ATTRIBUTE_NORMAL);
    if (!opened) return opened.error();
    const Handle& h = *opened;
    std::string data;
    char buf[65536];
    while (data.size() < maxBytes) {
        DWORD n = 0;
        const auto want = static_cast<DWORD>(std::min(sizeof buf, maxBytes - data.size()));
        if (!ReadFile(h.get(), buf, want, &n, nullptr)) {
            return systemError("read", path, GetLastError());
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, unsigned) {
    auto file = ReplacingFile::create(path);
    if (!file) return file.error();
    if (auto r = writeAll(file->get(), data, path); !r) return r;
    return file->commit();
}

Result<AppendFile> AppendFile::open(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
    return AppendFile(reinterpret_cast<std::intptr_t>(h), path);
}

Result<void> AppendFile::write(std::string_view data) {
    if (handle_ == kClosed) return Error("write " + path_ + ": file is closed");
    return writeAll(reinterpret_cast<HANDLE>(handle_), data, path_);
}

Result<void> AppendFile::close() {
    if (handle_ == kClosed) return {};
    HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed));
    if (!CloseHandle(h)) return systemError("close", path_, GetLastError());
    return {};
}

Result<InputFile> InputFile::open(const std::string& path, AtLink atLink) {
    auto opened = openForReading(path, FILE_FLAG_SEQUENTIAL_SCAN, atLink);
    if (!opened) return opened.error();
    Handle& h = *opened;
    LARGE_INTEGER size{};
    FILETIME written{};
    if (!GetFileSizeEx(h.get(), &size) || !GetFileTime(h.get(), nullptr, nullptr, &written)) {
        return systemError("stat", path, GetLastError());
    }
    // FILETIME counts 100-nanosecond steps since 1601-01-01 UTC.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    InputFile f;
    f.handle_ = reinterpret_cast<std::intptr_t>(h.release());
    f.size_ = static_cast<std::uint64_t>(size.QuadPart);
    f.modificationTime_ = static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970;
    f.path_ = path;
    return f;
}

InputFile::~InputFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<size_t> InputFile::read(char* buffer, size_t capacity) {
    // Files of any size are read through here, block by block: the place where a
    // long read notices an interrupt.
    if (auto r = checkInterrupt(); !r) return r.error();
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &n, nullptr)) {
        return systemError("read", path_, GetLastError());
    }
    return static_cast<size_t>(n);
}

Result<void> InputFile::seekTo(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) {
        return systemError("seek", path_, GetLastError());
    }
    return {};
}

Result<OutputFile> OutputFile::create(const std::string& path, unsigned) {
    auto file = ReplacingFile::create(path);
    if (!file) return file.error();
    OutputFile f;
    f.workPath_ = file->workPath();
    f.handle_ = reinterpret_cast<std::intptr_t>(file->release());
    f.path_ = path;
    return f;
}

OutputFile::~OutputFile() {
    if (handle_ == kClosed) return;
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)));
    DeleteFileW(widen(workPath_).c_str());
}

Result<void> OutputFile::write(std::string_view data) {
    if (handle_ == -1) return Error("write " + path_ + ": file is closed");
    if (auto r = writeAll(reinterpret_cast<HANDLE>(handle_), data, path_); !r) return r;
    position_ += data.size();
    return {};
}

Result<void> OutputFile::writeAt(std::uint64_t offset, std::string_view data) {
    if (handle_ == -1) return Error("write " + path_ + ": file is closed");
    if (offset > position_ || data.size() > position_ - offset) {
        return Error("write " + path_ + ": rewrite past the end of what was written");
    }
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) {
        return systemError("seek", path_, GetLastError());
    }
    Result<void> written = writeAll(h, data, path_);
    // Back to the end, where the next write() goes, whatever the rewrite did.
    to.QuadPart = static_cast<LONGLONG>(position_);
    if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && written) {
        written = systemError("seek", path_, GetLastError());
    }
    return written;
}

Result<void> OutputFile::close() {
    if (handle_ == kClosed) return {};
    HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed));
    return commitReplacement(h, workPath_, path_);
}

Result<void> copyFile(const std::string& src, const std::string& dst, const CopyProgress& progress,
                      AtLink atLink) {
    auto opened = openForReading(src, FILE_FLAG_SEQUENTIAL_SCAN, atLink);
    if (!opened) return opened.error();
    const Handle& in = *opened;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.get(), &size)) return systemError("stat", src, GetLastError());
    const auto total = static_cast<std::uint64_t>(size.QuadPart);
    std::uint64_t copied = 0;
    auto out = ReplacingFile::create(dst);
    if (!out) return out.error();
    static constexpr DWORD kBlock = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    for (;;) {
        if (auto r = checkInterrupt(); !r) return r;
        DWORD n = 0;
        if (!ReadFile(in.get(), buf.get(), kBlock, &n, nullptr)) {
            return systemError("read", src, GetLastError());
        }
        if (n == 0) break;
        if (auto r = writeAll(out->get(), std::string_view(buf.get(), n), dst); !r) {
            return r.error();
        }
        copied += n;
        if (progress) progress(copied, total);
    }
    return out->commit();
}

Result<void> renameReplace(const std::string& from, const std::string& to) {
    const std::wstring wfrom = widen(from);
    const std::wstring wto = widen(to);
    if (!retryWhileHeld(
            [&] { return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING); })) {
        return Error("rename " + from + " " + to + ": " + win32::errorMessage(GetLastError()));
    }
    return {};
}

std::string tempDirectory() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    std::wstring dir(buf, n);
    // Drop the trailing backslash, except after a drive root such as C:\.
    if (dir.size() > 3 && dir.back() == L'\\' && dir[dir.size() - 2] != L':') dir.pop_back();
    return narrow(dir);
}

Result<std::string> createUniqueDirectory(const std::string& parent, std::string_view prefix) {
    return createAtFreshName(uniqueDirectoryName(parent, prefix),
                             [](const std::string& path) -> Result<bool> {
                                 // CreateDirectoryW fails on any existing entry of that name, links
                                 // included.
                                 if (CreateDirectoryW(widen(path).c_str(), nullptr)) return true;
                                 const DWORD err = GetLastError();
                                 if (err != ERROR_ALREADY_EXISTS)
                                     return systemError("mkdir", path, err);
                                 return false;
                             });
}

}  // namespace veskalpkg::platform
