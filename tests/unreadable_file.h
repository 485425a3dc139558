#pragma once

// Test helper: makes an existing file or directory unreadable (a directory
// unlistable) for the rest of a test. On Windows it holds the entry open without
// sharing, so every other open fails; on POSIX it removes every permission bit,
// which binds everyone but root.

#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veskalpkg::testing {

class UnreadableFile {
  public:
    explicit UnreadableFile(const std::string& path) : path_(path) {
#ifdef _WIN32
        handle_ = CreateFileW(platform::win32::widen(path).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) skipReason_ = "cannot lock " + path;
#else
        struct stat st;
        if (geteuid() == 0) {
            skipReason_ = "root reads files whatever their permission bits";
        } else if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), 0) != 0) {
            skipReason_ = "cannot chmod " + path;
        } else {
            mode_ = st.st_mode & 07777;
        }
#endif
    }
    ~UnreadableFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (skipReason_.empty()) (void)chmod(path_.c_str(), mode_);
#endif
    }
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // Empty when the file is unreadable now; otherwise why it could not be made so.
    const std::string& skipReason() const { return skipReason_; }

  private:
    std::string path_;
    std::string skipReason_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    mode_t mode_ = 0;
#endif
};

}  // namespace veskalpkg::testing
