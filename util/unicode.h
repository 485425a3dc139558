#pragma once

// UTF-8 text as names and values are read: its well-formedness, its code points,
// white space, letter case and the byte-order mark a file may begin with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskalpkg {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool isAscii(std::string_view text);

// Whether the text is empty or holds only white space as Unicode defines it.
bool isBlank(std::string_view text);

// The text without the white space (as Unicode defines it) at its start and end.
std::string_view trimSpace(std::string_view text);

// Whether every byte is part of a well-formed UTF-8 sequence.
bool isValidUtf8(std::string_view text);

// The bytes without the UTF-8 byte-order mark they may begin with.
std::string_view withoutByteOrderMark(std::string_view bytes);

// ASCII-only lower-casing, for the names and values that are compared as ASCII.
std::string asciiLower(std::string_view text);

// Lower-cases every character whose simple lower-case mapping is ASCII: A-Z,
// U+0130 (capital I with dot, to "i") and U+212A (Kelvin sign, to "k"). Every
// other character maps to a non-ASCII one or to itself, so the result compares
// against ASCII names exactly as the fully lower-cased text would.
std::string lowerForAsciiMatch(std::string_view text);
// The same into `out`, replacing what it held: for loops over many names.
void lowerForAsciiMatchInto(std::string_view text, std::string& out);

// Folds letter case the way a Windows file system compares names, for the
// alphabets names are written in here: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic capitals become their small letters (U+0130 becomes "i"); every
// other character is kept. Two names whose folds are equal would be one file
// on Windows.
std::string foldCase(std::string_view text);
// The same into `out`, replacing what it held: for loops over many names.
void foldCaseInto(std::string_view text, std::string& out);
// A 64-bit digest of foldCase(text), made without it: equal folds give equal
// digests (unequal ones almost always differ).
std::uint64_t foldedCaseHash(std::string_view text);

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets
// length; an invalid or truncated sequence yields -1 with length 1.
long decodeUtf8(std::string_view text, size_t pos, size_t& length);

void appendUtf8(std::string& out, unsigned long codePoint);

}  // namespace veskalpkg
