#include "project/timestamp.h"

#include <string>

#include "util/text.h"
#include "util/url.h"

namespace veskalpkg::project {

Result<void> checkTimestampUrl(std::string_view url) {
    const auto problem = httpUrlProblem(url);
    if (!problem) return {};
    std::string why;
    switch (*problem) {
        case UrlProblem::scheme:
            why =
                "a time-stamp server is reached by plain http:// or https://, as in "
                "http://timestamp.example.com";
            break;
        case UrlProblem::character: why = kUrlCharacterRule; break;
        case UrlProblem::noHost:
        case UrlProblem::userInfo:
            why = "it names no host (and no user name, which a time-stamp server does not take)";
            break;
    }
    return Error("invalid timestamp_url " + quote(url) + ": " + why);
}

}  // namespace veskalpkg::project
