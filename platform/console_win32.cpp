/*
 * Writes to the process's standard handles and asks what they are. Each write or terminal query
 * looks its handle up afresh, so a change made by setStandardOutputAside shows at once, and then
 * tries GetConsoleMode: success means a console, which gets UTF-16, and failure means a file or
 * pipe, which gets the raw bytes.
 */
#include "platform/console.h"

#include <windows.h>

#include "platform/win32_util.h"

namespace veskalpkg::platform {

namespace {

HANDLE resultHandle = nullptr;  // the standard output, once set aside

HANDLE handleOf(Stream stream) {
    if (stream == Stream::result && resultHandle != nullptr) return resultHandle;
    return GetStdHandle(stream == Stream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace

void setStandardOutputAside() {
    // The old handle has to be read before SetStdHandle replaces it; afterwards GetStdHandle would
    // give the standard error for both.
    resultHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
}

void enableVirtualTerminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return;
    // The flag is added to the mode just read, so the console's other settings stay as they were.
    SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void writeStream(Stream stream, std::string_view data) { (void)writeStreamChecked(stream, data); }

Result<void> writeStreamChecked(Stream stream, std::string_view data) {
    const std::string name = stream == Stream::err ? "standard error" : "standard output";
    HANDLE h = handleOf(stream);
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when
    // the call fails; both end here.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        return Error("write " + name + ": the process has none");
    }
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // A console shows UTF-16 correctly whatever its code page is.
        const std::wstring text = win32::widen(data);
        DWORD written = 0;
        if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            return Error("write " + name + ": " + win32::errorMessage(GetLastError()));
        }
        return {};
    }
    // WriteFile may take fewer bytes than offered, so the loop goes on from what `written`
    // reports.
    while (!data.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
            return Error("write " + name + ": " + win32::errorMessage(GetLastError()));
        }
        data.remove_prefix(written);
    }
    return {};
}

bool isTerminal(Stream stream) {
    HANDLE h = handleOf(stream);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    DWORD mode = 0;
    // Only a console has a console mode; pipes and files fail the call.
    return GetConsoleMode(h, &mode) != 0;
}

}  // namespace veskalpkg::platform
