/*
 * Tests web addresses without parsing them in full: afterScheme strips the scheme, and
 * httpUrlProblem checks the characters and then the host in what remains, returning the first
 * problem found.
 */
#include "util/url.h"

#include <string>

#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg {

namespace {

// The rest of the URL after its scheme, or nullopt when it has none of ours.
std::optional<std::string_view> afterScheme(std::string_view url) {
    // Eight characters hold the longer scheme; a shorter text is taken whole.
    const std::string lower = asciiLower(url.substr(0, 8));
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWith(lower, scheme)) return url.substr(scheme.size());
    }
    return std::nullopt;
}

}  // namespace

bool hasHttpScheme(std::string_view url) { return afterScheme(url).has_value(); }

std::optional<UrlProblem> httpUrlProblem(std::string_view url) {
    const auto rest = afterScheme(url);
    if (!rest) return UrlProblem::scheme;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\') {
            return UrlProblem::character;
        }
    }
    const std::string_view host = rest->substr(0, rest->find_first_of("/?#"));
    if (host.empty()) return UrlProblem::noHost;
    if (host.find('@') != std::string_view::npos) return UrlProblem::userInfo;
    return std::nullopt;
}

}  // namespace veskalpkg
