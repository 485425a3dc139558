#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace veskalpkg::platform {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI recordInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupted = true;
    return TRUE;
}

}  // namespace

void watchInterrupts() {
    // The event reaches each process on the console on a thread of its own, so
    // ours may come after a child it ended is gone: the handler stays for the
    // whole run, and a late or repeated event cannot end the packager before it
    // has cleaned up. A process started with Ctrl+C ignored is not called for it.
    SetConsoleCtrlHandler(recordInterrupt, TRUE);
}

bool interruptRequested() { return interrupted; }

Result<void> checkInterrupt() {
    if (interrupted) return Error("interrupted");
    return {};
}

void requestInterrupt() { interrupted = true; }

std::optional<int> interruptedExitStatus() {
    if (!interrupted) return std::nullopt;
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

}  // namespace veskalpkg::platform
