/*
 * Asks the system for the process's working directory and returns it as a string, or an Error that
 * begins with "getwd: ".
 */
#include "tests/current_directory.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_util.h"
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace veskalpkg::testing {

Result<std::string> currentDirectory() {
#ifdef _WIN32
    // Without a buffer the call returns the size including the terminator; a successful second
    // call leaves it out, hence the resize to m.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    const DWORD m = GetCurrentDirectoryW(n, buf.data());
    if (m == 0 || m >= n) return Error("getwd: " + platform::win32::errorMessage(GetLastError()));
    buf.resize(m);
    return platform::win32::narrow(buf);
#else
    std::string buf(4096, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
        if (errno != ERANGE) return Error(std::string("getwd: ") + std::strerror(errno));
        // ERANGE means the path did not fit, so 4096 bytes become 8192, and so on.
        buf.resize(buf.size() * 2);
    }
#endif
}

}  // namespace veskalpkg::testing
