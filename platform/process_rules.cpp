#include "platform/process_rules.h"

#include <cstdio>
#include <string_view>

#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::platform {

std::string escapeWindowsArg(const std::string& arg) {
    if (arg.empty()) return "\"\"";
    bool needsBackslash = false;
    bool hasSpace = false;
    for (char c : arg) {
        if (c == '"' || c == '\\') needsBackslash = true;
        if (c == ' ' || c == '\t') hasSpace = true;
    }
    if (!needsBackslash && !hasSpace) return arg;
    if (!needsBackslash) return "\"" + arg + "\"";

    std::string out;
    if (hasSpace) out += '"';
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            out.append(slashes + 1, '\\');  // double the run and escape the quote
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (hasSpace) {
        out.append(slashes, '\\');  // the closing quote must not be escaped
        out += '"';
    }
    return out;
}

std::string windowsCommandLine(const std::string& command, const std::vector<std::string>& args) {
    std::string line = escapeWindowsArg(command);
    for (const std::string& arg : args) {
        line += ' ';
        line += escapeWindowsArg(arg);
    }
    return line;
}

bool isBatchFile(const std::string& path) {
    const std::string lower = asciiLower(path);
    return endsWith(lower, ".bat") || endsWith(lower, ".cmd");
}

namespace {

// Why cmd.exe cannot pass `text` on unchanged, or nullopt when it can.
std::optional<std::string> batchHazard(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) {
        return "cmd.exe would end the command at its line break";
    }
    if (text.find('\0') != std::string::npos) return "it holds a NUL character";
    if (text.find('%') != std::string::npos) {
        return "cmd.exe would expand its percent sign, even inside quotes";
    }
    // A double quote inside an argument can be written for cmd.exe, but the batch
    // file's %* hands the written form on, and the program behind it reads it
    // by rules of its own (a .NET client splits "a""b" where the C runtime does
    // not): the value could arrive as several arguments.
    if (text.find('"') != std::string::npos) {
        return "the program behind the batch file may split it at its double quote";
    }
    return std::nullopt;
}

// How many UTF-16 code units the UTF-8 text takes: what Windows counts.
size_t utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const long cp = decodeUtf8(text, i, length);
        units += cp > 0xFFFF ? 2 : 1;
        i += length;
    }
    return units;
}

std::string escapeBatchArg(const std::string& arg) {
    // Bare only when cmd.exe and a batch file give none of its characters a
    // meaning (spaces, tabs, commas, semicolons and equals signs separate a batch
    // file's arguments). A trailing backslash is quoted too, so that a batch file
    // that writes "%~1" does not escape its own closing quote.
    bool quoted = arg.empty() || arg.back() == '\\';
    for (const char c : arg) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("#$*+-./:?@\\_").find(c) != std::string_view::npos;
        if (!safe) quoted = true;
    }
    if (!quoted) return arg;
    // No double quote can be inside (batchHazard refuses one), so only the
    // backslashes before the closing quote need doubling, for the C runtime.
    size_t slashes = 0;
    while (slashes < arg.size() && arg[arg.size() - 1 - slashes] == '\\') ++slashes;
    std::string out = "\"" + arg;
    out.append(slashes, '\\');
    out += '"';
    return out;
}

}  // namespace

Result<std::string> batchCommandLine(const std::string& batchPath,
                                     const std::vector<std::string>& args) {
    if (auto hazard = batchHazard(batchPath)) {
        return Error("the batch file's path cannot be passed to cmd.exe intact: " + *hazard);
    }
    // /d: no AutoRun commands from the registry; /e:on /v:off: command extensions
    // on and delayed expansion off, whatever the registry says; /s /c: run the
    // rest of the line after removing its outer quotes.
    std::string line = "cmd.exe /d /e:on /v:off /s /c \"\"" + batchPath + "\"";
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto hazard = batchHazard(args[i])) {
            return Error("argument " + std::to_string(i + 1) +
                         " cannot reach a batch file intact: " + *hazard);
        }
        line += ' ';
        line += escapeBatchArg(args[i]);
    }
    line += '"';
    // cmd.exe runs nothing from a longer line and still exits with 0.
    if (const size_t length = utf16Length(line); length > kCmdLineLimit) {
        return Error("the command line for cmd.exe would be " + std::to_string(length) +
                     " characters long, more than the " + std::to_string(kCmdLineLimit) +
                     " it runs");
    }
    return line;
}

std::vector<std::string> pathExtensions(const std::optional<std::string>& pathExt) {
    if (!pathExt || pathExt->empty()) return {".com", ".exe", ".bat", ".cmd"};
    std::vector<std::string> exts;
    for (const std::string& entry : splitSearchPath(asciiLower(*pathExt), ';', false)) {
        if (entry.empty()) continue;
        exts.push_back(entry.front() == '.' ? entry : "." + entry);
    }
    return exts;
}

std::vector<std::string> windowsCandidates(const std::string& name,
                                           const std::vector<std::string>& extensions) {
    std::vector<std::string> candidates;
    const size_t last = name.find_last_of(":\\/.");
    if (last != std::string::npos && name[last] == '.') candidates.push_back(name);
    for (const std::string& ext : extensions) candidates.push_back(name + ext);
    return candidates;
}

std::vector<std::string> splitSearchPath(const std::string& value, char listSeparator,
                                         bool honourQuotes) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (honourQuotes && c == '"') {
            quoted = !quoted;
        } else if (c == listSeparator && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

namespace {

Error lookupError(const std::string& name, const std::string& reason) {
    return Error("exec: " + quote(name) + ": " + reason);
}

// The first candidate of `base` that counts, or nullopt.
std::optional<std::string> findWindowsExecutable(const std::string& base,
                                                 const std::vector<std::string>& extensions,
                                                 const LookupProbes& probes) {
    for (const std::string& candidate : windowsCandidates(base, extensions)) {
        if (probes.checkExecutable(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> lookPathWindows(const std::string& name, const LookupEnvironment& env,
                                    const LookupProbes& probes) {
    const std::vector<std::string> extensions = pathExtensions(env.pathExt);
    if (name.find_first_of(":\\/") != std::string::npos) {
        if (auto found = findWindowsExecutable(name, extensions, probes)) return *found;
        return lookupError(name, "file does not exist");
    }

    // A match that lies relative to the current directory is never run: a
    // program planted in the folder being worked on must not shadow the real one.
    std::optional<std::string> refused;
    if (!env.noDefaultCurrentDirectory) refused = findWindowsExecutable(name, extensions, probes);

    for (const std::string& dir : splitSearchPath(env.path.value_or(""), ';', true)) {
        if (dir.empty()) continue;
        const auto found =
            findWindowsExecutable(joinPath({dir, name}, PathStyle::windows), extensions, probes);
        if (!found) continue;
        // The same file reached through an absolute entry is the trusted copy;
        // any other file means the refused one would have been meant.
        if (refused && !probes.sameFile(*refused, *found)) break;
        if (isAbsoluteWindowsPath(*found)) return *found;
        if (!refused) refused = found;
    }
    if (refused) return lookupError(name, kRefusedRelativeReason);
    return lookupError(name, "executable file not found in %PATH%");
}

Result<std::string> lookPathPosix(const std::string& name, const LookupEnvironment& env,
                                  const LookupProbes& probes) {
    if (name.find('/') != std::string::npos) {
        if (auto r = probes.checkExecutable(name); !r) {
            return lookupError(name, r.error().message());
        }
        return name;
    }
    for (std::string dir : splitSearchPath(env.path.value_or(""), ':', false)) {
        if (dir.empty()) dir = ".";  // shell rule: an empty entry is the current directory
        const std::string candidate = joinPath({dir, name}, PathStyle::posix);
        if (!probes.checkExecutable(candidate)) continue;
        if (candidate.front() != '/') return lookupError(name, kRefusedRelativeReason);
        return candidate;
    }
    return lookupError(name, "executable file not found in $PATH");
}

std::string windowsExitStatusText(unsigned long code) {
    if (code < 65536) return "exit status " + std::to_string(code);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", code);
    return std::string("exit status 0x") + hex;
}

}  // namespace veskalpkg::platform
