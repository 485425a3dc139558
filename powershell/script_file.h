#pragma once

// The encoding of the script files we generate. Windows PowerShell 5.1, which
// runs them on managed machines, reads a file without a byte-order mark in the
// machine's ANSI code page, where bytes inside the UTF-8 form of ordinary
// letters (0x82 in "ł" and "т", 0x84 in "ń") are quote characters: such a file
// can end a quoted string early and run the rest as code. A UTF-8 byte-order
// mark makes PowerShell 5.1 and 7 both read the file as UTF-8.

#include <string>
#include <string_view>

namespace veskalpkg::powershell {

// The bytes of a generated script file: the text as it is when it is ASCII
// only, else behind a UTF-8 byte-order mark.
std::string scriptFileBytes(std::string_view text);

}  // namespace veskalpkg::powershell
