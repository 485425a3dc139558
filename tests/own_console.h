#pragma once

// Test helpers for the tests that interrupt a running packager: on Windows a
// console of the test's own to send Ctrl+C in, and on both systems the start of
// a program whose standard error goes to a file, for the test to read after.

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/process_rules.h"
#include "platform/win32_util.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace veskalpkg::testing {

#ifdef _WIN32

inline BOOL WINAPI ignoreInterrupt(DWORD) { return TRUE; }

// A console of the test's own while it lasts, so that Ctrl+C reaches only the
// test (which ignores it) and the programs it starts. The standard handles the
// console replaces are put back once it is gone (Wine closes the ones in place
// then).
class OwnConsole {
  public:
    OwnConsole()
        : in_(GetStdHandle(STD_INPUT_HANDLE)),
          out_(GetStdHandle(STD_OUTPUT_HANDLE)),
          err_(GetStdHandle(STD_ERROR_HANDLE)) {
        FreeConsole();
        made_ = AllocConsole();
        if (!made_) return;
        if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
        SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
    }
    ~OwnConsole() {
        if (!made_) return;
        FreeConsole();
        SetConsoleCtrlHandler(ignoreInterrupt, FALSE);
        SetStdHandle(STD_INPUT_HANDLE, in_);
        SetStdHandle(STD_OUTPUT_HANDLE, out_);
        SetStdHandle(STD_ERROR_HANDLE, err_);
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;
    bool made() const { return made_; }

  private:
    HANDLE in_, out_, err_;
    bool made_ = false;
};

// Starts PROGRAM with ARGS in the current console, standard input and output on
// NUL and standard error into the file ERR_PATH. Returns the process, or an
// empty handle when it could not start.
inline platform::win32::Handle startWithErrorsTo(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& errPath) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    platform::win32::Handle err(CreateFileW(platform::win32::widen(errPath).c_str(),
                                            GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    platform::win32::Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = nul.get();
    si.hStdError = err.get();
    std::wstring line = platform::win32::widen(platform::windowsCommandLine(program, args));
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(platform::win32::widen(program).c_str(), line.data(), nullptr, nullptr,
                        TRUE, 0, nullptr, nullptr, &si, &pi)) {
        return platform::win32::Handle(nullptr);
    }
    CloseHandle(pi.hThread);
    return platform::win32::Handle(pi.hProcess);
}

#else

// Forks and runs PROGRAM with ARGS, standard input and output on /dev/null and
// standard error into the file ERR_PATH; with OWN_GROUP in a process group of its
// own, as a terminal runs a foreground job. Returns the child's id, or -1.
inline pid_t startWithErrorsTo(const std::string& program, const std::vector<std::string>& args,
                               const std::string& errPath, bool ownGroup = false) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownGroup) setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Here too, so that the group exists before the test signals it.
    if (pid > 0 && ownGroup) setpgid(pid, pid);
    return pid;
}

#endif

}  // namespace veskalpkg::testing
