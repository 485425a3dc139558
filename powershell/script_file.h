#pragma once

// The form of the script files we generate. Windows PowerShell 5.1, which runs
// them on managed machines, reads a file without a byte-order mark in the
// machine's ANSI code page, where bytes inside the UTF-8 form of ordinary
// letters (0x82 in "ł" and "т", 0x84 in "ń") are quote characters: such a file
// can end a quoted string early and run the rest as code. A UTF-8 byte-order
// mark makes PowerShell 5.1 and 7 both read the file as UTF-8. A signed script
// must end its lines with CRLF: Windows PowerShell 5.1 digests the text with
// CRLF line ends and reports a script signed with bare line feeds as changed.

#include <string>
#include <string_view>

namespace veskalpkg::powershell {

enum class LineEnds { lf, crlf };

// The line ends of the scripts we write: CRLF when they are going to be signed.
inline LineEnds lineEndsFor(bool signing) { return signing ? LineEnds::crlf : LineEnds::lf; }

// The bytes of a generated script file from its text, whose lines end in line
// feeds: with CRLF line ends when asked, and behind a UTF-8 byte-order mark
// unless the text is ASCII only.
std::string scriptFileBytes(std::string_view text, LineEnds lineEnds = LineEnds::lf);

}  // namespace veskalpkg::powershell
