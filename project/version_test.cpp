/*
 * Fixes the version and range rules by example, through tables of input and expected text. Each
 * test parses its inputs, asserts success or failure before touching the value or the error, then
 * compares a normal form, a message or the sign of a comparison. Messages are mostly matched in
 * full, so rewording one in the parser breaks these tests as surely as a changed rule does. The
 * range tests build on the version tests: a bad bound is expected to carry the version parser's
 * own message inside the range's.
 */
#include "project/version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/text.h"

namespace veskalpkg::project {
namespace {

TEST(ParseVersion, TakesOneToFourNumbersInTheirNormalForm) {
    // Leading zeros do not count towards the size limit: 00002147483647 has fourteen digits and is
    // still the largest number allowed.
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
        // A pre-release label is kept as written after the numbers' normal form.
        {"1.0-beta", "1.0.0-beta"},
        {"01.02-Beta.1", "1.2.0-Beta.1"},
        {"1.2.3.0-rc-2.x--y", "1.2.3-rc-2.x--y"},
        {"1.2.3.4-0.7.alpha", "1.2.3.4-0.7.alpha"},
        {"2-2147483647", "2.0.0-2147483647"},
        {"1-0", "1.0.0-0"},
    };
    // The assertion stops the test at a refused version, since r-> below needs a value; the
    // streamed version tells which row failed.
    for (const auto& [version, normal] : valid) {
        const auto r = parseVersion(version);
        ASSERT_TRUE(r.ok()) << version << ": " << r.error().message();
        EXPECT_EQ(r->normalForm(), normal) << version;
    }
}

// What no package may carry: every writer and reader refuses it, so the build
// does before anything is written.
TEST(ParseVersion, NamesTheFirstBadPart) {
    // The second text is the part the message must quote, with its white space kept: "1.2 " splits
    // at the dot and is refused for "2 ". A bad number is reported before anything after it is
    // judged, so "1.x+abc" names "x+abc" and not the build metadata, and "1.-beta", with no digit
    // before its dash, names "-beta" and not a label.
    const std::pair<std::string, std::string> notANumber[] = {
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
        {"1.-beta", "-beta"},
        {"x-beta", "x-beta"},
        {"1.x+abc", "x+abc"},
    };
    for (const auto& [version, part] : notANumber) {
        const auto got = parseVersion(version);
        ASSERT_FALSE(got.ok()) << version;
        EXPECT_EQ(got.error().message(),
                  "invalid version part: " + quote(part) + " is not a number");
    }
    // The first value is one above the limit. The second has twenty nines, more than 64 bits hold,
    // so a parser that let its sum wrap around could take it for a small number. Only the
    // message's end is compared, which leaves the quoted part unchecked here.
    for (const char* tooLarge : {"2147483648", "1.99999999999999999999"}) {
        const auto got = parseVersion(tooLarge);
        ASSERT_FALSE(got.ok()) << tooLarge;
        EXPECT_TRUE(endsWith(got.error().message(),
                             " is more than 2147483647, the largest a package version holds"))
            << got.error().message();
    }
    // The count is of numbers alone, and a label does not hide a fifth one; the message quotes the
    // whole version, label included.
    for (const char* five : {"1.2.3.4.5", "1.2.3.4.5-beta"}) {
        const auto got = parseVersion(five);
        ASSERT_FALSE(got.ok()) << five;
        EXPECT_EQ(got.error().message(), "invalid version " + quote(five) +
                                             ": a package version has one to four numbers");
    }
}

// A label is SemVer 2's: parts of letters, digits and "-" between single dots,
// numbers without leading zeros (which NuGet refuses) and within NuGet's limit.
TEST(ParseVersion, RefusesLabelsNuGetCannotOrder) {
    // Every entry starts with the four characters "1.0-", which the substr(4) below relies on to
    // cut out the label: "1.0-beta..1" gives "beta..1" and "1.0-" gives an empty label. A new
    // entry needs the same start.
    for (const char* version : {"1.0-", "1.0-beta..1", "1.0-beta.", "1.0-.beta", "1.0-beta_1",
                                "1.0-b\xC3\xA9ta", "1.0-beta 1", "1.0-01", "1.0-beta.007"}) {
        const auto got = parseVersion(version);
        ASSERT_FALSE(got.ok()) << version;
        const std::string text = version;
        EXPECT_EQ(got.error().message(),
                  "invalid pre-release label " + quote(text.substr(4)) + " in version " +
                      quote(text) +
                      ": its parts, between single dots, are letters, digits and \"-\", and a "
                      "number among them has no leading zero (1.2.0-beta.1, 2.0.0-rc-2)");
    }
    // A label number above the limit is well formed, so it gets the message for numbers that are
    // too large, quoting the part 2147483648 alone, and not the one about a label's form.
    const auto large = parseVersion("1.0-beta.2147483648");
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().message(),
              "invalid version part: \"2147483648\" is more than 2147483647, the largest a "
              "package version holds");
}

// Build metadata is left out of every comparison, so 1.0+a and 1.0+b would be
// one version to Chocolatey: neither is taken.
TEST(ParseVersion, RefusesBuildMetadata) {
    // Metadata runs from the first plus to the end of the text, whatever dots or further plus
    // signs it holds: "1.0-rc+x+y" is refused for "+x+y". A plus with nothing after it counts as
    // well, provided a number stands before it.
    const std::pair<std::string, std::string> cases[] = {
        {"1.0+abc", "+abc"}, {"1.0-beta+abc.1", "+abc.1"}, {"1+", "+"}, {"1.0-rc+x+y", "+x+y"}};
    for (const auto& [version, metadata] : cases) {
        const auto got = parseVersion(version);
        ASSERT_FALSE(got.ok()) << version;
        EXPECT_EQ(got.error().message(),
                  "invalid version " + quote(version) + ": build metadata (" + quote(metadata) +
                      ") is not taken, since Chocolatey and NuGet leave it out when they compare "
                      "versions and two packages would count as one: leave it out");
    }
}

// The order of Chocolatey's upgrades and of the detection script: each version
// of the list comes before the next.
TEST(CompareVersions, TheOrderChocolateyUpgradesBy) {
    const char* ascending[] = {
        "0.9",          "1.0-0",        "1.0-2",        "1.0-10",     "1.0--",
        "1.0-alpha",    "1.0-alpha.1",  "1.0-alpha.2",  "1.0-alpha.10", "1.0-alpha.beta",
        "1.0-BETA",     "1.0-beta.2",   "1.0-beta.11",  "1.0-rc.1",   "1.0",
        "1.0.0.1-beta", "1.0.0.1",      "1.0.1",        "1.2",        "10.0",
    };
    // Twenty versions make nineteen neighbouring pairs, and i + 1 keeps the last index inside the
    // array. Both directions are compared, so a function that answers "before" whichever way it is
    // asked fails too. A new version must go in at its place in the order.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = parseVersion(ascending[i]);
        const auto b = parseVersion(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok()) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(compareVersions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compareVersions(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // The same version, written differently: labels compare without regard to case.
    const std::pair<const char*, const char*> same[] = {
        {"1.0", "1.0.0.0"}, {"01.2", "1.2.0"}, {"1.0-Beta.1", "1.0.0-beta.1"}};
    for (const auto& [a, b] : same) {
        EXPECT_EQ(compareVersions(*parseVersion(a), *parseVersion(b)), 0) << a << " = " << b;
    }
}

// What NuGet's pack writes into a package's manifest for each range, and what
// it refuses.
TEST(ParseVersionRange, TakesNuGetsNotationInItsNormalForm) {
    // A bracket beside an absent bound has no effect: "[1.0,]" and "[1.0,)" are both the plain
    // minimum 1.0.0, and "[,2.0]" is written with a round one. An excluded minimum cannot be
    // shortened that way, so "(1.0,)" keeps its brackets. "[1.0-a,1.0]" takes versions because a
    // pre-release is below its release.
    const std::pair<std::string, std::string> valid[] = {
        {"14.30", "14.30.0"},
        {"1", "1.0.0"},
        {" 1.02.3.0 ", "1.2.3"},
        {"[1.0]", "[1.0.0]"},
        {"[1.0,1.0]", "[1.0.0]"},
        {"(1.0,)", "(1.0.0, )"},
        {"[1.0,)", "1.0.0"},
        {"[1.0,]", "1.0.0"},
        {"(,2.0]", "(, 2.0.0]"},
        {"[,2.0]", "(, 2.0.0]"},
        {"(,2.0)", "(, 2.0.0)"},
        {"[1.0,2.0]", "[1.0.0, 2.0.0]"},
        {"(1.0,2.0)", "(1.0.0, 2.0.0)"},
        {"[1.0, 2.0)", "[1.0.0, 2.0.0)"},
        {"[ 1.0 , 2.0 ]", "[1.0.0, 2.0.0]"},
        {"(1.0 ,2.0]", "(1.0.0, 2.0.0]"},
        {"[1.0-beta.1,2.0)", "[1.0.0-beta.1, 2.0.0)"},
        {"[1.0-a,1.0]", "[1.0.0-a, 1.0.0]"},
        {"1.0-BETA", "1.0.0-BETA"},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [text, normal] : valid) {
        const auto got = parseVersionRange(text);
        ASSERT_TRUE(got.ok()) << quote(text) << ": " << got.error().message();
        EXPECT_EQ(got->normalForm(), normal) << quote(text);
    }

    // The tail of messages about a range's shape, such as a missing closing bracket or too many
    // bounds. Errors in a version inside the range do not carry it.
    const std::string forms =
        ": write a minimum version (1.2.0), an exact one ([1.2.0]) or an interval such as "
        "[1.0,2.0), (,3.0] or (1.0,), a square bracket including its bound and a round one "
        "excluding it";
    const std::string none = "it takes no version at all: ";
    // Text without an opening bracket is read as a plain version, so "1.0]" is refused for its
    // part "0]". Bounds are compared as versions and not as text: "(1.0,1.0.0]" has one version at
    // both ends, and "[1.0-b,1.0-a]" is reversed by its labels alone. For a bad bound the inner
    // message quotes that bound, the outer one the whole range.
    const std::pair<std::string, std::string> refused[] = {
        {"v1", "invalid version part: \"v1\" is not a number"},
        {"1.*", "invalid version part: \"*\" is not a number"},
        {"1.0+abc", "invalid version \"1.0+abc\": build metadata (\"+abc\") is not taken, since "
                    "Chocolatey and NuGet leave it out when they compare versions and two "
                    "packages would count as one: leave it out"},
        {"1.0]", "invalid version part: \"0]\" is not a number"},
        {"[1.0", "it opens with \"[\" but does not close with \"]\" or \")\"" + forms},
        {"(", "it opens with \"(\" but does not close with \"]\" or \")\"" + forms},
        {"[1.0,2.0,3.0]", "it has more than two bounds" + forms},
        {"(,)", "it has neither bound: leave the version out (empty) for any version, or give "
                "a bound" + forms},
        {"[ , ]", "it has neither bound: leave the version out (empty) for any version, or give "
                  "a bound" + forms},
        {"[]", "it has neither bound: leave the version out (empty) for any version, or give "
               "a bound" + forms},
        {"(1.0)", "a single version in brackets is exact and written in square ones, as [1.2.0]"},
        {"[1.0)", "a single version in brackets is exact and written in square ones, as [1.2.0]"},
        {"[2.0,1.0]", none + "its minimum is above its maximum"},
        {"[1.0-b,1.0-a]", none + "its minimum is above its maximum"},
        {"[1.0,1.0)", none + "its minimum and maximum are one version, which a round bracket "
                             "excludes"},
        {"(1.0,1.0.0]", none + "its minimum and maximum are one version, which a round bracket "
                               "excludes"},
        {"[1.0-beta.01,2.0)", "invalid pre-release label \"beta.01\" in version \"1.0-beta.01\": "
                              "its parts, between single dots, are letters, digits and \"-\", "
                              "and a number among them has no leading zero (1.2.0-beta.1, "
                              "2.0.0-rc-2)"},
    };
    // Each message starts with the whole range as given, blanks included, followed by the row's
    // reason. A range taken by mistake is printed in its normal form, which is evaluated only when
    // the assertion fails and a value therefore exists.
    for (const auto& [text, why] : refused) {
        const auto got = parseVersionRange(text);
        ASSERT_FALSE(got.ok()) << quote(text) << " gave " << got->normalForm();
        EXPECT_EQ(got.error().message(), quote(text) + " is not a NuGet version range: " + why);
    }
}

}  // namespace
}  // namespace veskalpkg::project
