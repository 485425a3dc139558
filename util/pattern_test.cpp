#include "util/pattern.h"

#include <gtest/gtest.h>

namespace veskalpkg {
namespace {

TEST(MatchName, Table) {
    const struct {
        const char* pattern;
        const char* name;
        std::optional<bool> want;
    } cases[] = {
        {"Acme.Tool*.nupkg", "Acme.Tool.1.0.0.nupkg", true},
        {"Acme.Tool*.nupkg", "Acme.Tool.nupkg", true},         // the star may match nothing
        {"Acme.Tool*.nupkg", "acme.tool.1.0.0.nupkg", false},  // case-sensitive
        {"Acme.Tool*.nupkg", "Acme.Tool.1.0.0.nupkg.bak", false},
        {"Acme.Tool*.nupkg", "xAcme.Tool.nupkg", false},
        {"Acme.Tool*.nupkg", "Acme.Tool.1.0.0.NUPKG", false},
        {"*a*b*.nupkg", "xxaxxbxxaxb.nupkg", true},
        {"?.nupkg", "é.nupkg", true},  // one character, not one byte
        {"?.nupkg", "ab.nupkg", false},
        {"[AB]cme*", "Bcme.nupkg", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[^a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"Acme[*.nupkg", "Acme[Tool.nupkg", std::nullopt},  // unclosed class
        {"[]x]", "]", std::nullopt},
        {"[a-]", "a", std::nullopt},
        {"[]", "", std::nullopt},
        {"ok[", "zz", std::nullopt},  // malformed even when the start fails to match
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchName(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
    }
    // A backslash escapes on POSIX only; on Windows it is a separator and never
    // reaches a name pattern.
    EXPECT_EQ(matchName(R"(a\*b)", "a*b", PathStyle::posix), true);
    EXPECT_EQ(matchName(R"(a\*b)", "axb", PathStyle::posix), false);
    EXPECT_EQ(matchName("a\\", "a", PathStyle::posix), std::nullopt);
    EXPECT_EQ(matchName("[\\]]", "]", PathStyle::posix), true);
}

}  // namespace
}  // namespace veskalpkg
