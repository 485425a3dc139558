#pragma once

// The platform-independent rules of starting programs, as pure functions so that
// the Windows rules are tested on every host. The searches take the file system
// as injected probes, so each rule is a table test without files.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace veskalpkg::platform {

// One argument quoted for a Windows command line, so that the child's C runtime
// (CommandLineToArgvW rules) reads it back unchanged: "" for an empty argument;
// a backslash before each double quote, with a run of backslashes right before a
// double quote doubled; double quotes around an argument holding a space or tab,
// with a run of backslashes at its end doubled. Everything else, line feeds
// included, is kept.
std::string escapeWindowsArg(const std::string& arg);

// The whole command line: the command as the caller named it, then the
// arguments, each escaped, separated by single spaces.
std::string windowsCommandLine(const std::string& command, const std::vector<std::string>& args);

// Whether Windows runs the file at `path` through cmd.exe: a .bat or .cmd file,
// in any letter case.
bool isBatchFile(const std::string& path);

// The command line that has cmd.exe run the batch file at `batchPath` with
// `args`. Windows would otherwise start cmd.exe itself, with our command line
// as cmd.exe's own command: cmd.exe gives & | < > ^ ( ) and unmatched quotes
// their shell meanings, and looks the command name up again, current directory
// first. Here the batch file is named by its full path, and an argument that
// needs it is enclosed in double quotes with each quote inside doubled (and
// backslashes doubled as the C runtime expects), so that cmd.exe takes every
// special character literally and the batch file's %* hands each argument on to
// a program as the one argument it was. Delayed expansion (!) is switched off;
// % cannot be protected inside quotes, so an argument holding one is refused, and
// so is one holding a line break, where cmd.exe would end the command, a NUL, or
// a double quote, which the batch file hands on in a form the program behind it
// may read differently. Errors read "argument N cannot reach a batch file
// intact: <reason>". A line longer than cmd.exe runs (kCmdLineLimit UTF-16
// characters) is refused too.
inline constexpr size_t kCmdLineLimit = 8191;
Result<std::string> batchCommandLine(const std::string& batchPath,
                                     const std::vector<std::string>& args);

// The extensions a program name is tried with, from the value of PATHEXT
// (nullopt: unset): lower-cased, split at semicolons, empty entries dropped and a
// missing leading dot added; unset or empty gives .com .exe .bat .cmd.
std::vector<std::string> pathExtensions(const std::optional<std::string>& pathExt);

// The files a name stands for on Windows: the name itself when it already has
// an extension (a dot after its last separator), then the name with each
// extension appended, in order.
std::vector<std::string> windowsCandidates(const std::string& name,
                                           const std::vector<std::string>& extensions);

// The directories of a PATH value in order, empty entries kept (the callers
// decide what an empty entry means). On Windows an entry may be enclosed in
// double quotes, which protect semicolons and are removed.
std::vector<std::string> splitSearchPath(const std::string& value, char listSeparator,
                                         bool honourQuotes);

// What a lookup reads from the environment.
struct LookupEnvironment {
    std::optional<std::string> path;
    std::optional<std::string> pathExt;      // Windows only
    bool noDefaultCurrentDirectory = false;  // Windows: the variable is defined
};

// What a lookup asks the file system.
struct LookupProbes {
    // Windows: the entry exists (links followed) and is not a directory.
    // POSIX: a regular file (links followed) with an execute bit. On failure the
    // system's reason, used when a name with a separator is tried as it is.
    std::function<Result<void>(const std::string& path)> checkExecutable;
    // Whether two existing paths name the same file (volume and file index on
    // Windows, device and inode on POSIX).
    std::function<bool(const std::string& a, const std::string& b)> sameFile;
};

inline constexpr const char* kRefusedRelativeReason =
    "cannot run executable found relative to current directory";

// Program lookup by the Windows rules: PATHEXT candidates; a name holding a
// colon, backslash or slash is tried only where it points; otherwise the
// current directory first (unless NoDefaultCurrentDirectoryInExePath is
// defined), then each non-empty PATH entry. A match relative to the current
// directory is never returned: it is remembered as refused, and the first
// later match that is a different file ends the search with the refusal, while
// one that is the same file in an absolute PATH directory is used instead.
// Errors read exec: "<name>": <reason>.
Result<std::string> lookPathWindows(const std::string& name, const LookupEnvironment& env,
                                    const LookupProbes& probes);

// The POSIX analogue: a name holding a slash is tried as it is; otherwise the
// PATH entries in order, an empty entry meaning the current directory. The first
// match ends the search, refused when it was found through a relative entry.
Result<std::string> lookPathPosix(const std::string& name, const LookupEnvironment& env,
                                  const LookupProbes& probes);

// The text of an unsuccessful exit code on Windows: decimal, or 0x and
// lower-case hexadecimal digits for codes of 65536 and more (crash statuses).
std::string windowsExitStatusText(unsigned long code);

}  // namespace veskalpkg::platform
