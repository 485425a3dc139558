#include "platform/interrupt.h"

#include <signal.h>

#include <csignal>

namespace veskalpkg::platform {

namespace {

// The first interrupt's signal number; 0 while none arrived.
volatile std::sig_atomic_t interruptSignal = 0;

void recordInterrupt(int signal) {
    if (interruptSignal == 0) interruptSignal = signal;
}

}  // namespace

void watchInterrupts() {
    struct sigaction record {};
    record.sa_handler = recordInterrupt;
    sigemptyset(&record.sa_mask);
    // No SA_RESTART: a call that blocks returns EINTR, and the loops around such
    // calls look at the interrupt before they try again.
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        // Ignored by the parent (a job started with nohup or in the background
        // of a shell without job control): it stays ignored, for the children
        // too. A caught signal gets its default action back in a child when the
        // child's program starts.
        if (current.sa_handler != SIG_IGN) sigaction(signal, &record, nullptr);
    }
}

bool interruptRequested() { return interruptSignal != 0; }

int interruptSignalNumber() { return interruptSignal; }

Result<void> checkInterrupt() {
    if (interruptSignal != 0) return Error("interrupted");
    return {};
}

void requestInterrupt() { recordInterrupt(SIGINT); }

std::optional<int> interruptedExitStatus() {
    if (interruptSignal == 0) return std::nullopt;
    return 128 + interruptSignal;
}

}  // namespace veskalpkg::platform
