#include "platform/process_rules.h"

#include <cstdio>

#include "util/paths.h"
#include "util/text.h"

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

bool isAbsoluteWindowsPath(const std::string& path) {
    const auto isSep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && isSep(path[2])) {
        const char d = path[0];
        return (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
    }
    // \\host\share\... (and the \\?\ and \\.\ device forms).
    return !volumeName(path, PathStyle::windows).empty() && isSep(path[0]);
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
