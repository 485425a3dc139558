#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace veskalpkg {
namespace {

// RFC 4648's examples, and bytes that use the last characters of the alphabet.
TEST(Base64, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xfb\xff\xfe", 4), "APv//g=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64(bytes), text) << text;
        EXPECT_EQ(fromBase64(text), bytes) << text;
    }
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zm9v"}) {
        EXPECT_EQ(fromBase64(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace veskalpkg
