#pragma once

#include <string_view>

#include "util/error.h"

namespace veskalpkg::platform {

// `result` is the standard output a run's one result goes to: the standard
// output itself, or what it was before setStandardOutputAside.
enum class Stream { out, err, result };

// Keeps the standard output for the one result a run writes at its end (the
// machine-readable summary): from now on the process's own standard output,
// and that of every program it starts, is its standard error, so that nothing
// else reaches the reader of the result.
void setStandardOutputAside();

// Switches the standard-output console into virtual-terminal mode so that colour
// sequences show as colours; a failure (no console, a pipe, an old console) is
// ignored. Nothing to do on POSIX terminals.
void enableVirtualTerminal();

// Writes `data` to the stream in a single write, bytes unchanged (no newline
// translation). On a Windows console the UTF-8 text is shown through the wide
// console API so that non-ASCII names display correctly. Errors are ignored.
void writeStream(Stream stream, std::string_view data);

// writeStream for output whose loss must show in the exit status (the version,
// the usage text): a stream that is closed or refuses the bytes (a full disk,
// /dev/full) is an error.
Result<void> writeStreamChecked(Stream stream, std::string_view data);

// Whether the stream is a terminal a person watches: a terminal device on POSIX,
// a console on Windows. A pipe or a file is not, so logs never receive what is
// meant to be redrawn in place.
bool isTerminal(Stream stream);

}  // namespace veskalpkg::platform
