#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskalpkg {

// A text in double quotes, with a backslash before any double quote or backslash
// and escapes for control characters, other non-printable characters and bytes
// that are not valid UTF-8 (\n, \t, \x01, \u00a0, ...). Messages use it wherever
// a value could otherwise hide white space or control characters.
std::string quote(std::string_view text);

// A list as its elements separated by single spaces inside square brackets,
// with no quoting: [a b c].
std::string listString(const std::vector<std::string>& items);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool isAscii(std::string_view text);

// Whether the text is empty or holds only white space as Unicode defines it.
bool isBlank(std::string_view text);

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

// Folds letter case the way a Windows file system compares names, for the
// alphabets names are written in here: ASCII, Latin-1, Latin Extended-A, Greek
// and Cyrillic capitals become their small letters (U+0130 becomes "i"); every
// other character is kept. Two names whose folds are equal would be one file
// on Windows.
std::string foldCase(std::string_view text);

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets
// length; an invalid or truncated sequence yields -1 with length 1.
long decodeUtf8(std::string_view text, size_t pos, size_t& length);

void appendUtf8(std::string& out, unsigned long codePoint);

// Base64 in the standard alphabet with padding (RFC 4648, section 4).
std::string base64(std::string_view bytes);

// The bytes of standard Base64 with padding; nothing when the text is not such.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace veskalpkg
