#pragma once

// Starting external programs. process_posix.cpp and process_win32.cpp hold the
// two implementations; the pure rules (Windows command-line quoting, program
// lookup) live in process_rules.h so that both are tested on any host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace veskalpkg::platform {

// Resolves a program name to an executable file by the platform's search rules
// (PATH; on Windows also PATHEXT, the current directory unless
// NoDefaultCurrentDirectoryInExePath is defined, and the refusal of matches that
// lie relative to the current directory). Failure reads
// exec: "<name>": <reason>.
Result<std::string> lookPath(const std::string& name);

// What a child reads and where its output goes, besides the console.
struct ChildStreams {
    // Written to the child's standard input through a pipe that is then closed,
    // for a secret a tool reads there rather than from its command line; at most
    // kMaxChildInput bytes, so that the pipe takes it whole before the child
    // reads. Nothing: the null device.
    std::optional<std::string_view> input;
    // Receives the child's standard output instead of ours, when set.
    std::string* output = nullptr;
};

inline constexpr size_t kMaxChildInput = 4096;

// Starts the program at `resolvedPath` with `args`, its standard output and error
// inherited and its standard input the null device, in the current directory with
// the current environment, and waits for it. On Windows the command line begins
// with `command` exactly as given, followed by the quoted arguments; a batch file
// (.bat, .cmd) is run by cmd.exe from the system folder instead, named by its
// resolved path, with the arguments quoted for cmd.exe (batchCommandLine).
// Success means it ran and exited with 0. Errors: "exit status N" (on Windows
// "exit status 0x..." from 65536 on; on POSIX "signal: <description>" for a child
// ended by a signal), "fork/exec <resolvedPath>: <system message>" when it cannot
// be started, or "fork/exec <resolvedPath>: <reason>" when an argument cannot
// reach a batch file intact (then nothing is started).
//
// While the child runs, an interrupt recorded by watchInterrupts (interrupt.h)
// does not end the packager: the child, which shares the console, takes it, and
// once the child has ended the result is the error "interrupted", so that the
// caller cleans up as on any failure. One that arrived earlier ends the call
// before anything starts.
Result<void> runProgram(const std::string& resolvedPath, const std::string& command,
                        const std::vector<std::string>& args, const ChildStreams& streams = {});

}  // namespace veskalpkg::platform
