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

}  // namespace veskalpkg
