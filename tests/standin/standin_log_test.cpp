/*
 * Checks that two records written one after the other by formatInvocation come back from
 * parseStandinLog with their values intact, and that a log cut inside its last record still yields
 * the one before.
 */
#include "tests/standin/standin_log.h"

#include <gtest/gtest.h>

namespace veskalpkg::testing {
namespace {

TEST(StandinLog, RecordsReadBackExactly) {
    Invocation a;
    a.program = "nuget";
    a.cwd = "C:\\work dir\\proj";
    a.cmdline = R"(nuget pack "a b" q\"x)";
    a.stdinNull = true;
    a.path = "C:\\Program Files\\x;C:\\bin";
    // Mixes an empty argument, control characters, quotes, a closing backslash, non-ASCII text and
    // bytes that are not UTF-8.
    a.args = {"",          "line\nfeed\r\t",   "say \"hi\" \\",
              "\x01\x7f",  "ünï \u00a0\u200b", "\xff\xfe bad bytes",
              "\U0001F600"};
    Invocation b;
    b.program = "powershell";
    b.cwd = "/tmp";
    // The text ends in "end" and a line feed, so dropping four characters leaves the second record
    // open.
    const std::string log = formatInvocation(a) + formatInvocation(b);
    const auto records = parseStandinLog(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].program, a.program);
    EXPECT_EQ(records[0].cwd, a.cwd);
    EXPECT_EQ(records[0].cmdline, a.cmdline);
    EXPECT_EQ(records[0].path, a.path);
    EXPECT_TRUE(records[0].stdinNull);
    EXPECT_EQ(records[0].args, a.args);
    EXPECT_EQ(records[1].program, "powershell");
    EXPECT_FALSE(records[1].stdinNull);
    EXPECT_TRUE(records[1].args.empty());

    // A record cut short (a stand-in that died while writing) is not reported.
    EXPECT_EQ(parseStandinLog(log.substr(0, log.size() - 4)).size(), 1u);
}

}  // namespace
}  // namespace veskalpkg::testing
