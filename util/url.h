#pragma once

#include <optional>
#include <string_view>

namespace veskalpkg {

// What keeps a text from being a plain web address.
enum class UrlProblem {
    scheme,     // not http:// or https://
    character,  // a space, quote, backslash, control or non-ASCII character
    noHost,     // nothing between the scheme and the path
    userInfo,   // a user name (and perhaps a password) before the host
};

// The one rule for the web addresses a build description names (a time-stamp
// server, the package's links): http:// or https:// in any letter case, a host,
// and only characters that stand in a URL as they are, so that the value means
// the same on every command line, in every script and in every manifest it
// reaches. Empty when the URL is fine.
std::optional<UrlProblem> httpUrlProblem(std::string_view url);

// Whether the text begins with http:// or https://, in any letter case.
bool hasHttpScheme(std::string_view url);

// What a URL may hold, for the message of UrlProblem::character.
inline constexpr std::string_view kUrlCharacterRule =
    "a URL holds no spaces, quotes, backslashes, control or non-ASCII characters: write them "
    "%-encoded";

}  // namespace veskalpkg
