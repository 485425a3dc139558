#include "project/timestamp.h"

#include <string>

#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project {

Result<void> checkTimestampUrl(std::string_view url) {
    const std::string lower = asciiLower(url);
    std::string_view rest;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWith(lower, scheme)) rest = url.substr(scheme.size());
    }
    const std::string refused = "invalid timestamp_url " + quote(url) + ": ";
    if (rest.empty() && !startsWith(lower, "http://") && !startsWith(lower, "https://")) {
        return Error(refused +
                     "a time-stamp server is reached by plain http:// or https://, as in "
                     "http://timestamp.example.com");
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\') {
            return Error(refused +
                         "a URL holds no spaces, quotes, backslashes, control or non-ASCII "
                         "characters: write them %-encoded");
        }
    }
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.find('@') != std::string_view::npos) {
        return Error(refused +
                     "it names no host (and no user name, which a time-stamp server "
                     "does not take)");
    }
    return {};
}

}  // namespace veskalpkg::project
