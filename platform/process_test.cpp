#include "platform/process.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/fs.h"
#include "platform/process_rules.h"
#include "tests/standin/standin_setup.h"
#include "tests/testutil.h"
#include "util/paths.h"
#include "util/text.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace veskalpkg::platform {
namespace {

using testing::ScopedCurrentDirectory;
using testing::ScopedEnv;
using testing::TempDir;

// --- Windows command-line quoting -------------------------------------------

// How the Microsoft C runtime splits a command line into arguments: 2n
// backslashes before a quote give n and the quote toggles quoting; 2n+1 give n
// and a literal quote; other backslashes are literal; blanks outside quotes split;
// inside quotes, two quotes in a row give one literal quote and quoting goes on
// (the runtime's rule since 2008, and Wine's msvcrt).
std::vector<std::string> parseWindowsCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    // Kept apart from `current` being empty, because "" opens an argument that has no characters.
    // Without the flag an empty argument would vanish when the line is read back.
    bool inArg = false;
    bool quoted = false;
    // The header has no increment: each branch moves i itself, since a run of backslashes or a
    // doubled quote takes several characters at once.
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                // A run is halved just when a quote follows it. For three backslashes and a quote,
                // n is 3: one backslash is kept and the odd one makes the quote literal. After an
                // even run the quote stays at i, so the next round treats it as a toggle.
                current.append(n / 2, '\\');
                if (n % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            inArg = true;
        } else if (c == '"') {
            // The pair is consumed in two steps, one ++i here and the shared one below, and
            // `quoted` stays true. So "a""b" reads as the single argument a"b.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            inArg = true;
            ++i;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            // With several blanks in a row, the second one finds inArg false and pushes nothing,
            // so extra spaces make no empty arguments.
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
            ++i;
        } else {
            current += c;
            inArg = true;
            ++i;
        }
    }
    // The last argument has no blank after it and is pushed here. A quote left open is accepted
    // too: the argument then simply runs to the end of the line.
    if (inArg) args.push_back(current);
    return args;
}

// The rows with backslashes follow the counter in escapeWindowsArg. For a, one backslash, a quote
// and b, the backslash is copied and counted, then slashes + 1 = 2 more are added before the
// quote, three in all. Two backslashes become 2 + 3 = 5 in the same way.
TEST(EscapeWindowsArg, Table) {
    const struct {
        std::string arg;
        std::string want;
    } cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {"line\nfeed", "line\nfeed"},  // a line feed is no blank: kept, unquoted
        {R"(say"hi)", R"(say\"hi)"},
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes not before a quote stay
        {R"(trail\)", R"(trail\)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(a b\\)", R"("a b\\\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(x "y\" z)", R"("x \"y\\\" z")"},
        {"ünï cödé", "\"ünï cödé\""},
    };
    for (const auto& c : cases) {
        // The exact spelling is compared as well as the round trip, because needless quotes around
        // an argument would read back just as well and go unnoticed.
        EXPECT_EQ(escapeWindowsArg(c.arg), c.want) << "argument " << c.arg;
        // And the C runtime reads it back as the one argument it was.
        EXPECT_EQ(parseWindowsCommandLine(escapeWindowsArg(c.arg)), std::vector<std::string>{c.arg})
            << "argument " << c.arg;
    }
}

TEST(WindowsCommandLine, CommandAsGivenThenArgumentsSeparatedBySingleSpaces) {
    // The empty argument has to show up as "": if it were dropped, the two spaces around it would
    // read as one gap and the later arguments would move up by one place.
    EXPECT_EQ(windowsCommandLine("nuget", {"pack", "", "a b", R"(q"x)"}),
              R"(nuget pack "" "a b" q\"x)");
    EXPECT_EQ(windowsCommandLine("nuget", {}), "nuget");
    // The command goes through the same escaping as the arguments. Unquoted, this path would be
    // split at the space after Program.
    EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\NuGet\nuget.exe)", {"-x"}),
              R"("C:\Program Files\NuGet\nuget.exe" -x)");
}

// --- Batch files through cmd.exe ---------------------------------------------

TEST(IsBatchFile, BatAndCmdInAnyCase) {
    for (const char* path : {R"(C:\bin\nuget.cmd)", "nuget.CMD", "a.Bat", "x.bat"}) {
        EXPECT_TRUE(isBatchFile(path)) << path;
    }
    // Just the ending counts: nuget.cmd.exe ends in .exe, batch has no dot, and the bat in the
    // last path is a folder.
    for (const char* path : {"nuget.exe", "nuget.cmd.exe", "batch", R"(C:\bat\tool.com)"}) {
        EXPECT_FALSE(isBatchFile(path)) << path;
    }
}

// What cmd.exe makes of the line after /s /c: the outer quotes go, then every
// quote toggles quoting. Returns the words cmd.exe separates (the batch file
// and its arguments, quotes kept), or nullopt when a character that cmd.exe
// would act on stands outside quotes.
std::optional<std::vector<std::string>> cmdWords(const std::string& command) {
    std::vector<std::string> words;
    std::string current;
    // Toggling on every double quote, without regard to backslashes, is where cmd.exe differs from
    // the C runtime. That is why the same line is read by both models.
    bool quoted = false;
    for (const char c : command) {
        if (c == '"') quoted = !quoted;
        // Quotes are the one protection this model knows: a&b yields nullopt, "a&b" passes. A
        // percent sign inside quotes passes here although cmd.exe expands it even there;
        // batchHazard refuses such arguments before any line is built.
        if (!quoted && std::string_view("&|<>^()%!\r\n").find(c) != std::string_view::npos) {
            return std::nullopt;
        }
        // Runs of separators add no empty words. An empty argument still counts as a word, because
        // its two quote characters are kept in `current`.
        if (!quoted && std::string_view(" \t,;=").find(c) != std::string_view::npos) {
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // An odd number of quotes leaves the rest of the line in the wrong state, so it is reported
    // like an exposed special character.
    if (quoted) return std::nullopt;
    if (!current.empty()) words.push_back(current);
    return words;
}

TEST(BatchCommandLine, EachArgumentIsOneWordForCmdAndComesBackWhole) {
    const std::string batch = R"(C:\Program Files\NuGet\nuget.cmd)";
    // Ends with the outer opening quote that /s makes cmd.exe remove, together with the last quote
    // on the line. A quoted batch path follows, hence two quotes in a row after /c.
    const std::string prefix = "cmd.exe /d /e:on /v:off /s /c \"";
    const struct {
        std::string arg;
        std::string want;  // as it stands on the line
    } cases[] = {
        {"pack", "pack"},
        {R"(C:\work\proj\Tool.nuspec)", R"(C:\work\proj\Tool.nuspec)"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a&b|c<d>e^f(g)", R"-("a&b|c<d>e^f(g)")-"},
        {"a,b;c=d", R"("a,b;c=d")"},
        {R"(trail\)", R"("trail\\")"},
        {R"(a\b\\)", R"("a\b\\\\")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {"x!PATH!y", R"("x!PATH!y")"},
        {"CN=Acme, O=Acme Inc.", R"("CN=Acme, O=Acme Inc.")"},
        {"\xc3\xbcn\xc3\xaf", "\"\xc3\xbcn\xc3\xaf\""},
    };
    std::vector<std::string> all;
    for (const auto& c : cases) {
        const auto line = batchCommandLine(batch, {c.arg});
        ASSERT_TRUE(line.ok()) << c.arg << ": " << line.error().message();
        EXPECT_EQ(*line, prefix + "\"" + batch + "\" " + c.want + "\"") << c.arg;
        all.push_back(c.arg);
    }
    // All at once: cmd.exe sees the batch file and one word per argument, none of
    // its special characters outside quotes, and a program that the batch file
    // hands %* to reads every argument back unchanged.
    const auto line = batchCommandLine(batch, all);
    ASSERT_TRUE(line.ok()) << line.error().message();
    ASSERT_TRUE(startsWith(*line, prefix) && endsWith(*line, "\""));
    // Cuts the prefix, including the outer opening quote, and the one closing quote at the end.
    // What remains is what cmd.exe has left to run after /s /c.
    const std::string command = line->substr(prefix.size(), line->size() - prefix.size() - 1);
    const auto words = cmdWords(command);
    ASSERT_TRUE(words.has_value()) << command;
    // The extra word is the batch file: twelve rows give thirteen words. An argument torn apart at
    // a comma or an equals sign would raise the count.
    EXPECT_EQ(words->size(), all.size() + 1) << command;
    std::vector<std::string> want = {batch};
    want.insert(want.end(), all.begin(), all.end());
    // The batch path is read as the first argument, so `want` starts with it. Comparing the whole
    // vector also catches an argument that swallowed its neighbour.
    EXPECT_EQ(parseWindowsCommandLine(command), want);
}

constexpr const char* kQuoteReason =
    "the program behind the batch file may split it at its double quote";

TEST(BatchCommandLine, RefusesWhatCmdWouldChange) {
    // The NUL row passes the length 3 explicitly. Built from the bare literal, the string would
    // stop at the NUL and hold just a, which is accepted.
    const struct {
        std::string arg;
        std::string reason;
    } cases[] = {
        {"a\nb", "cmd.exe would end the command at its line break"},
        {"a\rb", "cmd.exe would end the command at its line break"},
        {std::string("a\0b", 3), "it holds a NUL character"},
        {"%PATH%", "cmd.exe would expand its percent sign, even inside quotes"},
        {"50%", "cmd.exe would expand its percent sign, even inside quotes"},
        // A signing subject that would hand the client an argument of its own.
        {R"(CN=Acme" -Timestamper "http://elsewhere)", kQuoteReason},
        {R"(" & echo INJECTED > x & rem)", kQuoteReason},
        {R"(")", kQuoteReason},
        {R"(a\"b)", kQuoteReason},
        {"CN=Acme, O=\"Acme, Inc.\"", kQuoteReason},
    };
    for (const auto& c : cases) {
        // The refused value comes second, behind a harmless one, so the number in the message
        // shows that arguments are counted from one: index 1 is reported as argument 2.
        const auto line = batchCommandLine("nuget.cmd", {"pack", c.arg});
        ASSERT_FALSE(line.ok()) << quote(c.arg);
        EXPECT_EQ(line.error().message(),
                  "argument 2 cannot reach a batch file intact: " + c.reason);
    }
    // The path is held to the same hazards as the arguments, although it always stands in quotes
    // on the line. It is checked first and has a message of its own, without an argument number.
    const auto line = batchCommandLine(R"(C:\100%\nuget.cmd)", {"pack"});
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().message(),
              "the batch file's path cannot be passed to cmd.exe intact: cmd.exe would expand its "
              "percent sign, even inside quotes");
}

// cmd.exe runs nothing from a line longer than 8191 characters, and exits with
// 0: the client would seem to have signed the package. Counted as Windows counts,
// in UTF-16 units (a character above U+FFFF takes two).
TEST(BatchCommandLine, RefusesALineLongerThanCmdRuns) {
    const std::string batch = "nuget.cmd";
    // `head` counts everything but the argument's text, including the space before it and the
    // outer closing quote. With nuget.cmd the line is 46 characters long for an empty argument, so
    // `head` is 44.
    const size_t head = batchCommandLine(batch, {""})->size() - 2;  // less the ""
    // An argument of nothing but letters stays unquoted, so each letter adds exactly one unit.
    // Here that gives 8191 - 44 = 8147 letters.
    const std::string longest(kCmdLineLimit - head, 'a');
    const auto fits = batchCommandLine(batch, {longest});
    ASSERT_TRUE(fits.ok()) << fits.error().message();
    // A line of exactly the limit is still accepted; the refusal starts at one more.
    EXPECT_EQ(fits->size(), kCmdLineLimit);

    const auto over = batchCommandLine(batch, {longest + "a"});
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(),
              "the command line for cmd.exe would be 8192 characters long, more than the 8191 "
              "it runs");

    // U+1F600 is four bytes and two UTF-16 units; a non-ASCII argument is quoted.
    std::string wide = std::string(longest.size() - 4, 'a') + "\xF0\x9F\x98\x80";
    const auto wideFits = batchCommandLine(batch, {wide});
    ASSERT_TRUE(wideFits.ok()) << wideFits.error().message();
    // The argument has 8143 letters and four bytes for the last character, 8147 bytes, and its
    // quotes make 8149; with `head` the line has 8193 bytes. In UTF-16 it is 8143 + 2 + 2 + 44 =
    // 8191 units, exactly the limit, so counting bytes would wrongly refuse it.
    EXPECT_EQ(wideFits->size(), kCmdLineLimit + 2);  // bytes
    ASSERT_FALSE(batchCommandLine(batch, {wide + "a"}).ok());
}

// --- PATHEXT and candidates --------------------------------------------------

TEST(PathExtensions, Table) {
    using V = std::vector<std::string>;
    const V defaults{".com", ".exe", ".bat", ".cmd"};
    EXPECT_EQ(pathExtensions(std::nullopt), defaults);
    EXPECT_EQ(pathExtensions(""), defaults);
    EXPECT_EQ(pathExtensions(".EXE;.Bat"), (V{".exe", ".bat"}));
    EXPECT_EQ(pathExtensions("EXE;;.cmd;"), (V{".exe", ".cmd"}));
    // A value that is set but holds just empty entries gives no extensions at all. The defaults
    // apply when the variable is unset or the whole value is empty, so with ";" a name without an
    // extension has no candidates.
    EXPECT_EQ(pathExtensions(";"), V{});
}

TEST(WindowsCandidates, NameItselfOnlyWithAnExtension) {
    using V = std::vector<std::string>;
    const V exts{".com", ".exe"};
    EXPECT_EQ(windowsCandidates("nuget", exts), (V{"nuget.com", "nuget.exe"}));
    // An extension in the name does not stop the others from being appended; the name as given
    // merely comes first.
    EXPECT_EQ(windowsCandidates("tool.exe", exts), (V{"tool.exe", "tool.exe.com", "tool.exe.exe"}));
    // The last of colon, backslash, slash and dot decides. Here that is the backslash before
    // nuget, so the dot in v1.2 does not count as an extension and the bare name is left out.
    EXPECT_EQ(windowsCandidates(R"(C:\v1.2\nuget)", exts),
              (V{R"(C:\v1.2\nuget.com)", R"(C:\v1.2\nuget.exe)"}));
    EXPECT_EQ(windowsCandidates("a.b/nuget", exts), (V{"a.b/nuget.com", "a.b/nuget.exe"}));
}

// --- Program lookup over a fake file system ---------------------------------

// Files by path, each with an identity; two paths with one identity are one file.
struct FakeFiles {
    // The numbers have no meaning beyond equality: sameFile compares them, as the real probe
    // compares file identities.
    std::map<std::string, int> files;
    std::set<std::string> directories;
    std::set<std::string> notExecutable;  // POSIX: no execute bit

    // Both probes capture `this`, so the FakeFiles object must outlive the probes it hands out.
    LookupProbes probes() const {
        return LookupProbes{[this](const std::string& path) -> Result<void> {
                                // Tested before `files`, so a path listed in both is refused. The
                                // POSIX row without an execute bit relies on this: its /a/nuget
                                // exists and still must not match.
                                if (directories.count(path) || notExecutable.count(path)) {
                                    return Error("permission denied");
                                }
                                if (!files.count(path)) return Error("no such file or directory");
                                return {};
                            },
                            [this](const std::string& a, const std::string& b) {
                                // The counts come first because at() throws for a path that is not
                                // in the map.
                                return files.count(a) && files.count(b) &&
                                       files.at(a) == files.at(b);
                            }};
    }
};

// Rows are filled by position, and the members with defaults stand last so that most rows can
// leave them out. A new member without a default, or one put in the middle, would shift the values
// of existing rows.
struct WindowsCase {
    const char* title;
    std::string name;
    std::map<std::string, int> files;
    std::optional<std::string> path;
    std::string want;  // a path, or the error's reason
    bool noDefaultCurrentDirectory = false;
    std::optional<std::string> pathExt = std::nullopt;
    std::set<std::string> directories = {};
};

TEST(LookPathWindows, Table) {
    const std::string refused = kRefusedRelativeReason;
    const std::string notFound = "executable file not found in %PATH%";
    // In the row where the first different file ends the search, nuget.exe (1) is remembered as
    // refused and C:\a holds file 2. sameFile says no and the loop breaks, so C:\w is not reached
    // although its file 1 would have been accepted. In the row with PATHEXT from the environment,
    // "EXE;.CMD" gives .exe and .cmd, so the nuget.com lying there is not tried.
    const WindowsCase cases[] = {
        {"found through PATH with PATHEXT",
         "nuget",
         {{R"(C:\bin\nuget.exe)", 1}},
         R"(C:\bin)",
         R"(C:\bin\nuget.exe)"},
        {"PATHEXT order within a folder",
         "nuget",
         {{R"(C:\bin\nuget.exe)", 1}, {R"(C:\bin\nuget.com)", 2}},
         R"(C:\bin)",
         R"(C:\bin\nuget.com)"},
        {"PATHEXT from the environment",
         "nuget",
         {{R"(C:\bin\nuget.com)", 1}, {R"(C:\bin\nuget.cmd)", 2}},
         R"(C:\bin)",
         R"(C:\bin\nuget.cmd)",
         false,
         "EXE;.CMD"},
        {"PATH order before extension order",
         "nuget",
         {{R"(C:\a\nuget.exe)", 1}, {R"(C:\b\nuget.com)", 2}},
         R"(C:\a;C:\b)",
         R"(C:\a\nuget.exe)"},
        {"empty PATH entries are skipped, not the current folder",
         "nuget",
         {{"nuget.exe", 1}, {R"(C:\bin\nuget.exe)", 2}},
         R"(;;C:\bin;)",
         R"(C:\bin\nuget.exe)",
         true},
        {"a quoted PATH entry",
         "nuget",
         {{R"(C:\My;Tools\nuget.exe)", 1}},
         R"("C:\My;Tools";C:\bin)",
         R"(C:\My;Tools\nuget.exe)"},
        {"a folder does not count",
         "nuget",
         {{R"(C:\c\nuget.exe)", 2}},
         R"(C:\b;C:\c)",
         R"(C:\c\nuget.exe)",
         false,
         std::nullopt,
         {R"(C:\b\nuget.exe)"}},
        {"a name with an extension is tried as it is first",
         "IntuneWinAppUtil.exe",
         {{R"(C:\bin\IntuneWinAppUtil.exe)", 1}, {R"(C:\bin\IntuneWinAppUtil.exe.com)", 2}},
         R"(C:\bin)",
         R"(C:\bin\IntuneWinAppUtil.exe)"},
        {"a name with a separator is not searched",
         R"(C:\tools\nuget)",
         {{R"(C:\tools\nuget.exe)", 1}, {R"(C:\bin\nuget.exe)", 2}},
         R"(C:\bin)",
         R"(C:\tools\nuget.exe)"},
        {"a relative name with a separator is not refused",
         R"(.\nuget)",
         {{R"(.\nuget.exe)", 1}},
         R"(C:\bin)",
         R"(.\nuget.exe)"},
        {"a name with a separator that points nowhere",
         "sub/nuget",
         {{R"(C:\bin\nuget.exe)", 1}},
         R"(C:\bin)",
         "file does not exist"},
        {"the copy in the current folder is refused",
         "nuget",
         {{"nuget.exe", 1}, {R"(C:\bin\nuget.exe)", 2}},
         R"(C:\bin)",
         refused},
        {"the current folder alone is refused", "nuget", {{"nuget.exe", 1}}, R"(C:\bin)", refused},
        {"the same file through an absolute entry is used",
         "nuget",
         {{"nuget.exe", 1}, {R"(C:\work\nuget.exe)", 1}},
         R"(C:\other;C:\work)",
         R"(C:\work\nuget.exe)"},
        {"NoDefaultCurrentDirectoryInExePath ignores the current folder",
         "nuget",
         {{"nuget.exe", 1}, {R"(C:\bin\nuget.exe)", 2}},
         R"(C:\bin)",
         R"(C:\bin\nuget.exe)",
         true},
        {"a relative PATH entry is refused",
         "nuget",
         {{R"(tools\nuget.exe)", 1}},
         "tools",
         refused},
        {"a drive-rooted entry without a drive is relative",
         "nuget",
         {{R"(\bin\nuget.exe)", 1}},
         R"(\bin)",
         refused},
        {"a UNC entry is absolute",
         "nuget",
         {{R"(\\srv\share\nuget.exe)", 1}},
         R"(\\srv\share)",
         R"(\\srv\share\nuget.exe)"},
        {"relative then absolute, same file",
         "nuget",
         {{R"(tools\nuget.exe)", 1}, {R"(C:\work\tools\nuget.exe)", 1}},
         R"(tools;C:\work\tools)",
         R"(C:\work\tools\nuget.exe)"},
        {"relative then absolute, another file",
         "nuget",
         {{R"(tools\nuget.exe)", 1}, {R"(C:\bin\nuget.exe)", 2}},
         R"(tools;C:\bin)",
         refused},
        {"current folder, relative entry and absolute entry all one file",
         "nuget",
         {{"nuget.exe", 1}, {R"(.\nuget.exe)", 1}, {R"(C:\w\nuget.exe)", 1}},
         R"(.;C:\w)",
         R"(C:\w\nuget.exe)"},
        {"the first different file ends the search",
         "nuget",
         {{"nuget.exe", 1}, {R"(C:\a\nuget.exe)", 2}, {R"(C:\w\nuget.exe)", 1}},
         R"(C:\a;C:\w)",
         refused},
        {"nothing found", "nuget", {}, R"(C:\bin)", notFound},
        {"PATH unset", "nuget", {{R"(C:\bin\nuget.exe)", 1}}, std::nullopt, notFound},
    };
    for (const WindowsCase& c : cases) {
        FakeFiles fs;
        fs.files = c.files;
        fs.directories = c.directories;
        LookupEnvironment env;
        env.path = c.path;
        env.pathExt = c.pathExt;
        env.noDefaultCurrentDirectory = c.noDefaultCurrentDirectory;
        const Result<std::string> got = lookPathWindows(c.name, env, fs.probes());
        // Rows do not say whether they expect an error; it follows from `want` being one of these
        // three reasons. A new reason must be added here, or its rows are taken to expect a path.
        const bool wantError =
            c.want == refused || c.want == notFound || c.want == "file does not exist";
        if (wantError) {
            // The streamed *got is evaluated just when the assertion fails, which is when `got`
            // does hold a path.
            ASSERT_FALSE(got.ok()) << c.title << ": found " << *got;
            EXPECT_EQ(got.error().message(), "exec: " + quote(c.name) + ": " + c.want) << c.title;
        } else {
            ASSERT_TRUE(got.ok()) << c.title << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << c.title;
        }
    }
}

TEST(LookPathPosix, Table) {
    const std::string refused = kRefusedRelativeReason;
    const std::string notFound = "executable file not found in $PATH";
    // An empty PATH entry is searched as ".", while the fake files list that program as plain
    // nuget, so those rows also depend on joinPath dropping the dot. Unlike the Windows search, a
    // relative match is refused at once: /bin/nuget in the second entry of ":/bin" does not help.
    const struct {
        const char* title;
        std::string name;
        std::map<std::string, int> files;
        std::optional<std::string> path;
        std::string want;
        std::set<std::string> notExecutable = {};
    } cases[] = {
        {"found through PATH",
         "nuget",
         {{"/opt/bin/nuget", 1}},
         "/usr/bin:/opt/bin",
         "/opt/bin/nuget"},
        {"first entry wins", "nuget", {{"/a/nuget", 1}, {"/b/nuget", 2}}, "/a:/b", "/a/nuget"},
        {"no execute bit is skipped",
         "nuget",
         {{"/a/nuget", 1}, {"/b/nuget", 2}},
         "/a:/b",
         "/b/nuget",
         {"/a/nuget"}},
        {"an empty entry is the current folder, refused",
         "nuget",
         {{"nuget", 1}, {"/bin/nuget", 2}},
         ":/bin",
         refused},
        {"a trailing empty entry is reached last",
         "nuget",
         {{"nuget", 1}, {"/bin/nuget", 2}},
         "/bin:",
         "/bin/nuget"},
        {"a relative entry is refused", "nuget", {{"tools/nuget", 1}}, "tools:/bin", refused},
        {"a name with a slash is tried as it is", "./nuget", {{"./nuget", 1}}, "/bin", "./nuget"},
        {"nothing found", "nuget", {}, "/bin", notFound},
        {"PATH unset", "nuget", {{"/bin/nuget", 1}}, std::nullopt, notFound},
    };
    for (const auto& c : cases) {
        FakeFiles fs;
        fs.files = c.files;
        fs.notExecutable = c.notExecutable;
        LookupEnvironment env;
        env.path = c.path;
        const Result<std::string> got = lookPathPosix(c.name, env, fs.probes());
        if (c.want == refused || c.want == notFound) {
            ASSERT_FALSE(got.ok()) << c.title << ": found " << *got;
            EXPECT_EQ(got.error().message(), "exec: " + quote(c.name) + ": " + c.want) << c.title;
        } else {
            ASSERT_TRUE(got.ok()) << c.title << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << c.title;
        }
    }
    FakeFiles none;
    // PATH is unset here, yet the error is not the one for a failed search: a name with a slash is
    // probed directly and the probe's own reason is passed on.
    const auto missing = lookPathPosix("./nuget", LookupEnvironment{}, none.probes());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), R"(exec: "./nuget": no such file or directory)");
}

TEST(WindowsExitStatusText, DecimalBelow65536HexFromThere) {
    EXPECT_EQ(windowsExitStatusText(3), "exit status 3");
    EXPECT_EQ(windowsExitStatusText(65535), "exit status 65535");
    // 65535 and 65536 stand on either side of the switch to hexadecimal; 65536 is 0x10000.
    EXPECT_EQ(windowsExitStatusText(65536), "exit status 0x10000");
    EXPECT_EQ(windowsExitStatusText(0xC0000005), "exit status 0xc0000005");
}

// --- The real lookup and start on this host ----------------------------------

void writeProgram(const std::string& path) {
    // Lookups go by existence and permissions, so any content will do for them. The start-failure
    // tests need content that the system cannot load, which this text also provides.
    testing::writeFile(path, "not really a program");
#ifndef _WIN32
    // Without the execute bit the POSIX lookup would pass over the file, as it does with bin/plain
    // below.
    chmod(path.c_str(), 0755);
#endif
}

#ifdef _WIN32

// Each rule through real files: existence and identity come from the file system.
TEST(LookPath, CurrentFolderRulesOnRealFiles) {
    TempDir dir;
    // Both programs are written with the same text. The refusal below therefore shows that
    // identity goes by the file itself and not by its content.
    writeProgram(dir / "work/nuget.exe");
    writeProgram(dir / "bin/nuget.exe");
    ScopedCurrentDirectory cd(dir / "work");
    ScopedEnv env;
    // Values from the host's own environment would change both the search order and the
    // candidates.
    env.unset("NoDefaultCurrentDirectoryInExePath");
    env.unset("PATHEXT");

    env.set("PATH", dir / "bin");
    auto got = lookPath("nuget");
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), std::string(R"(exec: "nuget": )") + kRefusedRelativeReason);

    // The working folder itself on PATH: the copy found there is the same file.
    env.set("PATH", dir / "work");
    got = lookPath("nuget");
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The result is the path built from the PATH entry and not the bare nuget.exe that was met
    // first in the working folder.
    EXPECT_EQ(*got, dir / "work/nuget.exe");

    // Defined with an empty value still counts as defined.
    env.set("NoDefaultCurrentDirectoryInExePath", "");
    env.set("PATH", dir / "bin");
    got = lookPath("nuget");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, dir / "bin/nuget.exe");

    // The variable is still defined, so the current folder is not searched by itself. The refusal
    // that follows can come just from the relative PATH entry, which points to a real file once
    // the current directory is the parent folder.
    env.set("PATH", "bin");
    {
        ScopedCurrentDirectory up(dir.path());
        got = lookPath("nuget");
        ASSERT_FALSE(got.ok()) << *got;
        EXPECT_EQ(got.error().message(),
                  std::string(R"(exec: "nuget": )") + kRefusedRelativeReason);
    }
}

TEST(LookPath, PathExtOnRealFiles) {
    TempDir dir;
    writeProgram(dir / "bin/tool.CMD");
    testing::makeDirs(dir / "bin/tool.exe");  // a folder never counts
    ScopedEnv env;
    env.set("NoDefaultCurrentDirectoryInExePath", "1");
    env.set("PATH", dir / "bin");
    env.unset("PATHEXT");
    auto got = lookPath("tool");
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The file on disk is tool.CMD. The answer has the spelling of the candidate, built from the
    // lower-case default extensions, and Windows finds the file because its names ignore case.
    EXPECT_EQ(*got, dir / "bin/tool.cmd");

    // A set PATHEXT replaces the defaults instead of adding to them. That leaves tool.exe, which
    // is a folder, so nothing matches.
    env.set("PATHEXT", ".EXE");
    got = lookPath("tool");
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), R"(exec: "tool": executable file not found in %PATH%)");
}

// A batch file that hands its arguments on to a program, as wrappers of the
// NuGet client do; the stand-in program records what it received.
std::string installForwardingBatchFile(testing::StandinFixture& fx) {
    fx.install("recorder");
    const std::string batch = joinPath({fx.bin(), "tool.cmd"});
    // %~dp0 is the folder of the batch file itself, with a trailing backslash, so the recorder is
    // found beside it whatever the current directory is. %* passes the arguments on as they were
    // written on the line.
    testing::writeFile(batch, "@\"%~dp0recorder.exe\" %*\r\n");
    return batch;
}

TEST(RunProgram, BatchFileArgumentsArriveWholeOrAreRefusedAndNothingElseRuns) {
    testing::StandinFixture fx;
    const std::string batch = installForwardingBatchFile(fx);
    const std::string marker = fx.dir / "INJECTED";
    // The fourth argument would create the marker file if its & or > took effect. The last literal
    // is split before the d because a hex escape takes in every hex digit that follows, and \xb6d
    // would be one escape.
    const std::vector<std::string> args = {
        "pack",
        "",
        "a b",
        "& echo INJECTED > " + marker,
        "a&b|c<d>e^f(g)",
        "a,b;c=d",
        R"(C:\Program Files\)",
        "x!PATH!y",
        "CN=Acme, O=Acme Inc.",
        "\xc3\xbcn\xc3\xaf c\xc3\xb6"
        "d\xc3\xa9",
    };
    const auto tool = lookPath("tool");
    ASSERT_TRUE(tool.ok()) << tool.error().message();
    EXPECT_EQ(*tool, batch);

    const Result<void> r = runProgram(*tool, "tool", args);
    EXPECT_TRUE(r.ok()) << r.error().message();
    const auto calls = fx.invocations();
    ASSERT_EQ(calls.size(), 1u);
    // Comparing whole vectors checks number, order and content together, so a lost empty argument
    // or one split in two shows up.
    EXPECT_EQ(calls[0].args, args) << calls[0].cmdline;
    EXPECT_FALSE(testing::fileExists(marker)) << "a command ran";

    // The element type is spelled out because the list mixes literals with strings built from the
    // marker path.
    for (const std::string& refused : std::vector<std::string>{
             "a\nb", "%PATH%", "50%", "\" & echo INJECTED > " + marker + " & rem", "\"",
             "CN=Acme\" -Timestamper \"http://elsewhere"}) {
        const Result<void> rr = runProgram(*tool, "tool", {"pack", refused});
        ASSERT_FALSE(rr.ok()) << quote(refused);
        // Just the fixed beginning is compared, since the reason differs between these values.
        EXPECT_TRUE(
            startsWith(rr.error().message(),
                       "fork/exec " + batch + ": argument 2 cannot reach a batch file intact: "))
            << rr.error().message();
    }
    // A line cmd.exe would not run at all: it would end with 0 having run nothing.
    const Result<void> tooLong = runProgram(*tool, "tool", {"pack", std::string(9000, 'a')});
    ASSERT_FALSE(tooLong.ok());
    EXPECT_TRUE(startsWith(tooLong.error().message(),
                           "fork/exec " + batch + ": the command line for cmd.exe would be "))
        << tooLong.error().message();
    EXPECT_FALSE(testing::fileExists(marker)) << "a command ran";
    // The one recorded call is the accepted one from above, so none of the refused calls got as
    // far as the recorder.
    EXPECT_EQ(fx.invocations().size(), 1u) << "a refused call started the batch file";
}

// cmd.exe runs the batch file that was found; given only its name, cmd.exe would
// look it up again, in the current directory first.
TEST(RunProgram, BatchFileRunsAsFoundNotLookedUpAgain) {
    testing::StandinFixture fx;
    const std::string batch = installForwardingBatchFile(fx);
    // This other tool.cmd lies in the current directory and would leave planted.txt beside itself
    // if it ran.
    testing::writeFile(fx.dir / "work/tool.cmd", "@echo planted> \"%~dp0planted.txt\"\r\n");
    ScopedCurrentDirectory cd(fx.dir / "work");
    // Needed to get as far as runProgram: with the current folder searched, lookPath would meet
    // work/tool.cmd first, find another file on PATH and refuse.
    fx.env.set("NoDefaultCurrentDirectoryInExePath", "1");
    // Whatever ComSpec names, the system folder's cmd.exe runs batch files.
    fx.env.set("ComSpec", fx.install("planted-cmd"));
    const auto tool = lookPath("tool");
    ASSERT_TRUE(tool.ok()) << tool.error().message();
    EXPECT_EQ(*tool, batch);

    const Result<void> r = runProgram(*tool, "tool", {"x"});
    EXPECT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(testing::fileExists(fx.dir / "work/planted.txt"));
    ASSERT_EQ(fx.invocations().size(), 1u);
    EXPECT_EQ(fx.invocations()[0].program, "recorder");
    EXPECT_EQ(fx.invocations()[0].args, std::vector<std::string>{"x"});
}

TEST(RunProgram, StartFailureNamesTheResolvedPath) {
    TempDir dir;
    writeProgram(dir / "broken.exe");
    const Result<void> r = runProgram(dir / "broken.exe", "broken", {});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(startsWith(r.error().message(), "fork/exec " + (dir / "broken.exe") + ": "))
        << r.error().message();
    // The system's wording is not compared, but there must be some text after the prefix.
    EXPECT_GT(r.error().message().size(), ("fork/exec " + (dir / "broken.exe") + ": ").size());
}

#else

TEST(LookPath, PosixRulesOnRealFiles) {
    TempDir dir;
    writeProgram(dir / "bin/nuget");
    testing::writeFile(dir / "bin/plain", "no execute bit");
    testing::makeDirs(dir / "bin/folder");
    ScopedEnv env;
    env.set("PATH", dir / "bin");

    auto got = lookPath("nuget");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, dir / "bin/nuget");
    // The search skips each candidate that fails its probe and drops the reason, so a file without
    // the execute bit, a folder and a missing file all end in the same message.
    for (const char* name : {"plain", "folder", "missing"}) {
        got = lookPath(name);
        ASSERT_FALSE(got.ok()) << *got;
        EXPECT_EQ(got.error().message(),
                  "exec: " + quote(name) + ": executable file not found in $PATH");
    }

    const std::string refusal = std::string(R"(exec: "nuget": )") + kRefusedRelativeReason;
    {
        ScopedCurrentDirectory cd(dir.path());
        env.set("PATH", "bin");
        got = lookPath("nuget");
        ASSERT_FALSE(got.ok()) << *got;
        EXPECT_EQ(got.error().message(), refusal);
    }
    {
        ScopedCurrentDirectory cd(dir / "bin");
        env.set("PATH", ":/nonexistent");  // the empty entry is the current folder
        got = lookPath("nuget");
        ASSERT_FALSE(got.ok()) << *got;
        EXPECT_EQ(got.error().message(), refusal);
    }

    ScopedCurrentDirectory cd(dir.path());
    // A name with a slash comes back exactly as given, still relative. The refusal of relative
    // matches applies to names searched through PATH.
    got = lookPath("./bin/nuget");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "./bin/nuget");
    got = lookPath("./bin/plain");
    ASSERT_FALSE(got.ok());
    // Here the probe's reason is kept, in contrast to the search for plain above, which reported
    // the same file as not found.
    EXPECT_EQ(got.error().message(), R"(exec: "./bin/plain": Permission denied)");
}

TEST(RunProgram, SignalledChild) {
    // $$ is the shell's own process id, so the direct child dies from the signal instead of
    // returning an exit status.
    const Result<void> r = runProgram("/bin/sh", "sh", {"-c", "kill -TERM $$"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "signal: Terminated");
}

TEST(RunProgram, ExitStatusAndStartFailure) {
    const Result<void> exited = runProgram("/bin/sh", "sh", {"-c", "exit 7"});
    ASSERT_FALSE(exited.ok());
    EXPECT_EQ(exited.error().message(), "exit status 7");
    EXPECT_TRUE(runProgram("/bin/sh", "sh", {"-c", "exit 0"}).ok());

    TempDir dir;
    writeProgram(dir / "broken");
    const Result<void> r = runProgram(dir / "broken", "broken", {});
    ASSERT_FALSE(r.ok());
    // The file has its execute bit but is neither a binary nor a script with a #! line, so exec
    // itself fails. The test expects that failure to be reported; a start through execvp would
    // hand the file to a shell instead.
    EXPECT_EQ(r.error().message(), "fork/exec " + (dir / "broken") + ": Exec format error");
}

#endif

}  // namespace
}  // namespace veskalpkg::platform
