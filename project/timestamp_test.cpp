#include "project/timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace veskalpkg::project {
namespace {

TEST(TimestampUrl, PlainHttpOrHttpsWithAHost) {
    for (const char* url : {"http://timestamp.digicert.com", "HTTPS://tsa.example:8443/rfc3161?a=1",
                            "http://127.0.0.1:41234/", "http://[::1]:80/tsa%20x"}) {
        const Result<void> r = checkTimestampUrl(url);
        EXPECT_TRUE(r.ok()) << url << ": " << r.error().message();
    }
    const std::string scheme =
        ": a time-stamp server is reached by plain http:// or https://, as in "
        "http://timestamp.example.com";
    const std::string characters =
        ": a URL holds no spaces, quotes, backslashes, control or non-ASCII characters: write "
        "them %-encoded";
    const std::string host =
        ": it names no host (and no user name, which a time-stamp server does not take)";
    const std::pair<std::string, std::string> refused[] = {
        {"ftp://tsa.example", scheme},
        {"file:///etc/passwd", scheme},
        {"tsa.example", scheme},
        {"http:/tsa.example", scheme},
        {"http://tsa.example/a b", characters},
        {"http://tsa.example/'; calc", characters},
        {"http://tsa.example/\xC5\x82", characters},
        {"http://tsa.example/\r\nx", characters},
        {"http://", host},
        {"http:///path", host},
        {"https://user:secret@tsa.example/", host},
    };
    for (const auto& [url, why] : refused) {
        const Result<void> r = checkTimestampUrl(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().message(), "invalid timestamp_url " + quote(url) + why);
    }
}

}  // namespace
}  // namespace veskalpkg::project
