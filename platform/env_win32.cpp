#include "platform/env.h"

#include <windows.h>

#include <cstdlib>

#include "platform/win32_util.h"

namespace veskalpkg::platform {

std::optional<std::string> getEnv(const std::string& name) {
    const std::wstring wname = win32::widen(name);
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win32::narrow(value);
}

std::vector<std::string> commandLineArguments(int, char**) {
    // The wide arguments the C runtime parsed from the command line (the program
    // is built with -municode), so that names outside the ANSI code page survive.
    std::vector<std::string> args;
    for (int i = 0; i < __argc; ++i) args.push_back(win32::narrow(__wargv[i]));
    return args;
}

}  // namespace veskalpkg::platform
