#pragma once

// Helpers for the Windows implementation files only: conversions at the Win32
// boundary and the system's error messages.

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// narrow() into `out`, replacing its content and reusing its storage.
void narrowInto(std::wstring_view utf16, std::string& out);

// Owns a kernel handle and closes it on every way out.
class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

  private:
    HANDLE h_;
};

// The system's text for a Windows error code, without the trailing line break.
std::string errorMessage(DWORD code);

// "<op> <path>: <system message>".
Error systemError(std::string_view op, const std::string& path, DWORD code);

}  // namespace veskalpkg::platform::win32
#endif
