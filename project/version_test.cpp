#include "project/version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/text.h"

namespace veskalpkg::project {
namespace {

TEST(ParseVersion, TakesOneToFourNumbersInTheirNormalForm) {
    const std::pair<std::string, std::string> valid[] = {
        {"1", "1.0.0"},
        {"1.0", "1.0.0"},
        {"01.2", "1.2.0"},
        {"1.2.3", "1.2.3"},
        {"1.2.3.0", "1.2.3"},
        {"1.2.3.4", "1.2.3.4"},
        {"0.0.0.00", "0.0.0"},
        {"2024.11.05.1", "2024.11.5.1"},
        {"2147483647.0", "2147483647.0.0"},
        {"00002147483647", "2147483647.0.0"},
    };
    for (const auto& [version, normal] : valid) {
        const auto r = parseVersion(version);
        ASSERT_TRUE(r.ok()) << version << ": " << r.error().message();
        EXPECT_EQ(r->normalForm(), normal) << version;
    }
}

// What no package may carry: every writer and reader refuses it, so the build
// does before anything is written.
TEST(ParseVersion, NamesTheFirstBadPart) {
    const std::pair<std::string, std::string> notANumber[] = {
        {"1.0-beta", "0-beta"},
        {"1..2", ""},
        {"v1", "v1"},
        {"1_0", "1_0"},
        {"+", "+"},
        {"", ""},
        {"1.", ""},
        {" 1", " 1"},
        {"1.2 ", "2 "},
        {"1.x.y", "x"},
        {"\xD9\xA1", "\xD9\xA1"},  // a non-ASCII digit
        {"1\t", "1\t"},
        {"1.+2", "+2"},
        {"-1", "-1"},
    };
    for (const auto& [version, part] : notANumber) {
        const auto got = parseVersion(version);
        ASSERT_FALSE(got.ok()) << version;
        EXPECT_EQ(got.error().message(),
                  "invalid version part: " + quote(part) + " is not a number");
    }
    for (const char* tooLarge : {"2147483648", "1.99999999999999999999"}) {
        const auto got = parseVersion(tooLarge);
        ASSERT_FALSE(got.ok()) << tooLarge;
        EXPECT_TRUE(endsWith(got.error().message(),
                             " is more than 2147483647, the largest a package version holds"))
            << got.error().message();
    }
    const auto five = parseVersion("1.2.3.4.5");
    ASSERT_FALSE(five.ok());
    EXPECT_EQ(five.error().message(),
              "invalid version \"1.2.3.4.5\": a package version has one to four numbers");
}

}  // namespace
}  // namespace veskalpkg::project
