#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/process_rules.h"
#include "platform/win32_util.h"

namespace veskalpkg::platform {

using win32::Handle;

namespace {

// Opens the file itself (links followed) only to read its attributes and identity:
// no access right is asked for, so files we may not read still count.
Handle openForQuery(const std::string& path) {
    return Handle(CreateFileW(win32::widen(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Result<void> checkExecutable(const std::string& path) {
    Handle h = openForQuery(path);
    if (!h.valid()) return Error(win32::errorMessage(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info))
        return Error(win32::errorMessage(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Error(win32::errorMessage(ERROR_ACCESS_DENIED));
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    Handle ha = openForQuery(a);
    Handle hb = openForQuery(b);
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (!ha.valid() || !hb.valid() || !GetFileInformationByHandle(ha.get(), &ia) ||
        !GetFileInformationByHandle(hb.get(), &ib)) {
        return false;
    }
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// An inheritable copy of one of our standard handles, for the child to use as its
// own; the original is left as it is. No handle (a GUI parent) stays no handle.
HANDLE inheritableCopy(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// An anonymous pipe's ends, closed on every way out.
struct PipeEnds {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    PipeEnds() = default;
    PipeEnds(const PipeEnds&) = delete;
    PipeEnds& operator=(const PipeEnds&) = delete;
    ~PipeEnds() {
        close(read);
        close(write);
    }
    static void close(HANDLE& h) {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    // Only the child's end (the read end when the child reads) is inherited.
    bool open(SECURITY_ATTRIBUTES& inherit, bool childReads) {
        if (!CreatePipe(&read, &write, &inherit, static_cast<DWORD>(kMaxChildInput * 2))) {
            return false;
        }
        return SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0) != 0;
    }
};

// cmd.exe in the system folder, never one found through COMSPEC or PATH.
Result<std::wstring> systemCommandInterpreter() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return Error(win32::errorMessage(GetLastError()));
    return std::wstring(dir, n) + L"\\cmd.exe";
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
    LookupEnvironment env;
    env.path = getEnv("PATH");
    env.pathExt = getEnv("PATHEXT");
    env.noDefaultCurrentDirectory = getEnv("NoDefaultCurrentDirectoryInExePath").has_value();
    return lookPathWindows(name, env, LookupProbes{checkExecutable, sameFile});
}

Result<void> runProgram(const std::string& resolvedPath, const std::string& command,
                        const std::vector<std::string>& args, const ChildStreams& streams) {
    // The child writes to the same console or files: whatever we buffered must
    // reach them first so that the lines appear in the order they were made.
    std::fflush(nullptr);

    if (streams.input && streams.input->size() > kMaxChildInput) {
        return Error("fork/exec " + resolvedPath + ": the input for the program is too long");
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Handle out(inheritableCopy(STD_OUTPUT_HANDLE));
    Handle err(inheritableCopy(STD_ERROR_HANDLE));
    // Pipes for the input and the output: the child's ends inheritable, ours not.
    PipeEnds input;
    PipeEnds output;
    if (streams.input && !input.open(inherit, true)) {
        return Error("fork/exec " + resolvedPath + ": " + win32::errorMessage(GetLastError()));
    }
    if (streams.output && !output.open(inherit, false)) {
        return Error("fork/exec " + resolvedPath + ": " + win32::errorMessage(GetLastError()));
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = streams.input ? input.read : nul.valid() ? nul.get() : nullptr;
    si.hStdOutput = streams.output ? output.write : out.valid() ? out.get() : nullptr;
    si.hStdError = err.valid() ? err.get() : nullptr;

    std::wstring application;
    std::string line;
    if (isBatchFile(resolvedPath)) {
        // Started directly, a batch file would get cmd.exe from COMSPEC with our
        // command line as its command, which it parses by its own rules and
        // whose first word it looks up again. cmd.exe from the system folder is
        // started instead, on the resolved file, with arguments quoted for it.
        auto batchLine = batchCommandLine(resolvedPath, args);
        if (!batchLine) return Error::wrap("fork/exec " + resolvedPath, batchLine.error());
        auto cmd = systemCommandInterpreter();
        if (!cmd) return Error::wrap("fork/exec " + resolvedPath, cmd.error());
        line = std::move(*batchLine);
        application = std::move(*cmd);
    } else {
        // The child sees the command as the caller named it, not the resolved path.
        application = win32::widen(resolvedPath);
        line = windowsCommandLine(command, args);
    }
    std::wstring commandLine = win32::widen(line);
    // An interrupt that arrived before the child starts ends the call here; one
    // that arrives while it runs is the child's to take (it shares the console),
    // and the packager waits for it to end before it cleans up.
    if (auto r = checkInterrupt(); !r) return r;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
        return Error("fork/exec " + resolvedPath + ": " + win32::errorMessage(GetLastError()));
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    if (streams.input) {
        PipeEnds::close(input.read);
        // The pipe's buffer holds the whole input, so this never waits for the child.
        DWORD written = 0;
        if (!streams.input->empty()) {
            (void)WriteFile(input.write, streams.input->data(),
                            static_cast<DWORD>(streams.input->size()), &written, nullptr);
        }
        PipeEnds::close(input.write);
    }
    if (streams.output) {
        PipeEnds::close(output.write);
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(output.read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            streams.output->append(buffer, n);
        }
    }

    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
        return Error("wait: " + win32::errorMessage(GetLastError()));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return Error("wait: " + win32::errorMessage(GetLastError()));
    }
    // A child ended by Ctrl+C or Ctrl+Break: the event went to every process on
    // the console, ours too, though our handler may not have run yet.
    if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) requestInterrupt();
    if (auto r = checkInterrupt(); !r) return r;
    if (code != 0) return Error(windowsExitStatusText(code));
    return {};
}

}  // namespace veskalpkg::platform
