#pragma once

// Interrupts of a run: SIGINT and SIGTERM on POSIX, Ctrl+C and Ctrl+Break on
// Windows. Ended at once, the packager would leave its temporary folders and a
// partial output behind (several copies of the package), so from watchInterrupts()
// on an interrupt is only recorded. Long loops (block reads, copies, walks) ask
// checkInterrupt() and fail with "interrupted", which takes the run down the
// clean-up of any failure; the driver asks between its steps and before it
// reports success. A child program, which shares the console, takes the
// interrupt itself.

#include <optional>

#include "util/error.h"

namespace veskalpkg::platform {

// Records interrupts for the rest of the process instead of ending it. An
// interrupt the packager's parent chose to ignore stays ignored (for the
// children too); one that arrives before this call ends the process as usual.
void watchInterrupts();

// Whether an interrupt arrived since watchInterrupts().
bool interruptRequested();

// The error "interrupted" once an interrupt arrived; success before.
Result<void> checkInterrupt();

#ifndef _WIN32
// The signal that interrupted the run (SIGINT or SIGTERM), or 0 while none
// arrived: for passing it on to a child. (On Windows a console's Ctrl+C reaches
// its children by itself.)
int interruptSignalNumber();
#endif

// Records an interrupt as if Ctrl+C had arrived: for a child that a Ctrl+C
// ended before the packager's own handler had run.
void requestInterrupt();

// The status an interrupted run exits with, the usual one for an interrupted
// program: 128 + the signal's number on POSIX (130 for Ctrl+C),
// STATUS_CONTROL_C_EXIT on Windows. nullopt when no interrupt arrived.
std::optional<int> interruptedExitStatus();

}  // namespace veskalpkg::platform
