#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::signing {

enum class TimeStamp : bool { optional, required };

// Checks the Authenticode signature a script carries as Windows checks its
// digest: the block at the file's end holds a PowerShell script signature whose
// digest is that of the text before it as Windows reads it (splitSignedScript),
// its signed attributes cover that, and, when required, a time stamp over the
// signature. A script with non-ASCII text and no byte-order mark fails: Windows
// PowerShell reads it in the machine's ANSI code page, not as it was signed.
// Errors name what failed, not the file; the caller adds it.
Result<void> checkScriptSignature(std::string_view bytes, TimeStamp timeStamp);

// checkScriptSignature of the file at `path`; the error names the file.
Result<void> verifyScriptSignature(const std::string& path, TimeStamp timeStamp);

}  // namespace veskalpkg::signing
