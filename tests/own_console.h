#pragma once

// Test helper for the Windows build, for the tests that send Ctrl+C.

#ifdef _WIN32
#include <windows.h>

namespace veskalpkg::testing {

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

}  // namespace veskalpkg::testing

#endif
