#pragma once

// How a value becomes PowerShell text. Every generator of PowerShell (the hooks,
// the signing command, Install.ps1) quotes through here, so that one table of
// quote characters decides what is safe. PowerShell takes the typographic
// quotes as quote characters too: single U+2018 to U+201B, double U+201C to
// U+201E.

#include <string>
#include <string_view>

namespace veskalpkg::powershell {

// A single-quoted string literal of `value`: every single-quote character is
// doubled, which PowerShell reads back as one. Nothing else is special there.
std::string singleQuoted(std::string_view value);

// `value` for the inside of a double-quoted string: a backtick before every
// "$", backtick and double-quote character, so nothing in it expands and
// PowerShell reads it back unchanged.
std::string escapeForDoubleQuoted(std::string_view value);

// Whether `text` holds a line break. A value written on a line of its own (a
// comment, a line of a here-string) must not: the rest would be a new line of
// code.
bool holdsLineBreak(std::string_view text);

// The beginning of `line` that ends a single-quoted here-string when it stands
// at the start of a line (any single-quote character followed by "@"), or
// nothing.
std::string_view hereStringEndAtStart(std::string_view line);

}  // namespace veskalpkg::powershell
