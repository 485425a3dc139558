/*
 * Converts between the program's UTF-8 and the UTF-16 of wide Windows calls, and turns Windows
 * error codes into text. Each conversion asks for the length first, then fills a string of that
 * size.
 */
#include "platform/win32_util.h"

namespace veskalpkg::platform::win32 {

std::wstring widen(std::string_view utf8) {
    // The system call treats a zero length as an error, so empty text returns early.
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    std::string out;
    narrowInto(utf16, out);
    return out;
}

void narrowInto(std::wstring_view utf16, std::string& out) {
    // Replaces what out held; a caller passing the same string again can reuse its capacity.
    out.clear();
    if (utf16.empty()) return;
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
}

std::string errorMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        text = narrow(std::wstring_view(buffer, n));
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    if (buffer) LocalFree(buffer);
    // Without system text, code 5 would give "Windows error 5".
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

Error systemError(std::string_view op, const std::string& path, DWORD code) {
    return Error(std::string(op) + " " + path + ": " + errorMessage(code));
}

}  // namespace veskalpkg::platform::win32
