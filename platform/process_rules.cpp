#include "platform/process_rules.h"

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

}  // namespace veskalpkg::platform
