#pragma once

// A PowerShell script's text as Windows digests it when it checks a signature:
// the text decoded by its byte-order mark (UTF-8, UTF-16 LE or BE), encoded as
// UTF-16LE with the mark kept as U+FEFF, up to the CRLF before the signature
// block. A file without a mark is decoded as UTF-8 only when its first 32 bytes
// hold a multi-byte UTF-8 sequence, otherwise in the machine's ANSI code page,
// which differs between machines; Windows PowerShell also runs such a file in
// that code page. So every script the build signs is first written in a form
// whose reading does not depend on the machine: CRLF line ends, a UTF-8 mark
// before non-ASCII text, UTF-16 as UTF-16LE.

#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::signing {

inline constexpr std::string_view kSignatureBlockBegin = "# SIG # Begin signature block";
inline constexpr std::string_view kSignatureBlockEnd = "# SIG # End signature block";

// The bytes of a script as it is signed: every line end (CRLF, LF or a lone CR)
// a CRLF; UTF-8 non-ASCII text without a mark given the UTF-8 mark; UTF-16 BE
// written as UTF-16 LE. Text without a mark that is not UTF-8 (a file saved in
// an ANSI code page) cannot be given a form every machine reads alike: an error.
Result<std::string> scriptBytesForSigning(std::string_view bytes);

// A signed script split as Windows reads it.
struct SignedScriptText {
    std::string digested;  // UTF-16LE: what the signature's digest covers
    std::string block;     // the signature block's base64 text, without its "# " prefixes
    bool hasBlock = false;
    bool nonAsciiWithoutMark = false;  // read in the ANSI code page by Windows PowerShell
};

// Splits a script's bytes into the text the signature covers and the signature
// block at its end (none: hasBlock is false). Errors: a block that is not the
// file's end or not of its form, UTF-16 of an odd length.
Result<SignedScriptText> splitSignedScript(std::string_view bytes);

}  // namespace veskalpkg::signing
