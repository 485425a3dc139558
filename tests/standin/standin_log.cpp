/*
 * Turns invocation records into text and back. formatInvocation writes a record as key and value
 * lines closed by an end line; readStandinLog loads a file and passes its text to parseStandinLog,
 * which goes line by line and undoes the quoting with unquote. A record joins the result only at
 * its end line, so an unfinished one is dropped. Writer and parser each spell out the keys, so a
 * change to one needs the same change in the other.
 */
#include "tests/standin/standin_log.h"

#include "platform/fs.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::testing {

std::string formatInvocation(const Invocation& invocation) {
    std::string out;
    out += "program: " + invocation.program + "\n";
    out += "cwd: " + quote(invocation.cwd) + "\n";
    out += std::string("stdin-null: ") + (invocation.stdinNull ? "yes" : "no") + "\n";
    // Input that was read but empty leaves no line either, so the log does not tell it from input
    // that was never read.
    if (!invocation.stdinText.empty()) out += "stdin: " + quote(invocation.stdinText) + "\n";
    out += "cmdline: " + quote(invocation.cmdline) + "\n";
    out += "path: " + quote(invocation.path) + "\n";
    for (const std::string& arg : invocation.args) out += "arg: " + quote(arg) + "\n";
    out += "end\n";
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads at most `digits` hex digits and leaves `pos` on the first character not used, where
// unquote goes on. It stops early at another character or the end of the text, and gives 0 when
// there is no digit. For "41": 0 * 16 + 4 = 4, then 4 * 16 + 1 = 65.
unsigned long readHex(std::string_view text, size_t& pos, size_t digits) {
    unsigned long value = 0;
    for (size_t i = 0; i < digits && pos < text.size(); ++i, ++pos) {
        const int v = hexValue(text[pos]);
        if (v < 0) break;
        value = value * 16 + static_cast<unsigned long>(v);
    }
    return value;
}

}  // namespace

std::string unquote(std::string_view quoted) {
    // Without the size test a lone quote would match as both front and back, and size() - 2 would
    // wrap around.
    if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') {
        quoted = quoted.substr(1, quoted.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < quoted.size();) {
        const char c = quoted[i++];
        // A backslash at the very end has no escape letter to read, so it is kept as it is.
        if (c != '\\' || i == quoted.size()) {
            out += c;
            continue;
        }
        const char e = quoted[i++];
        switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            // Writes one raw byte, which need not be valid UTF-8 by itself; the two cases below
            // take a code point and encode it.
            case 'x': out += static_cast<char>(readHex(quoted, i, 2)); break;
            case 'u': appendUtf8(out, readHex(quoted, i, 4)); break;
            case 'U': appendUtf8(out, readHex(quoted, i, 8)); break;
            default: out += e; break;  // \" and \\ .
        }
    }
    return out;
}

std::vector<Invocation> parseStandinLog(std::string_view text) {
    std::vector<Invocation> records;
    Invocation current;
    bool open = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        if (eol == std::string_view::npos) break;  // an unfinished last line
        const std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol + 1);
        // Splits at the first colon and space only, so a value may contain that pair too.
        const size_t colon = line.find(": ");
        const std::string_view key = colon == std::string_view::npos ? line : line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
        if (key == "program") {
            current = Invocation{};
            current.program = std::string(value);
            open = true;
        } else if (!open) {
            break;
        } else if (key == "cwd") {
            current.cwd = unquote(value);
        } else if (key == "stdin-null") {
            current.stdinNull = value == "yes";
        } else if (key == "stdin") {
            current.stdinText = unquote(value);
        } else if (key == "cmdline") {
            current.cmdline = unquote(value);
        } else if (key == "path") {
            current.path = unquote(value);
        } else if (key == "arg") {
            current.args.push_back(unquote(value));
        } else if (key == "end") {
            records.push_back(std::move(current));
            current = Invocation{};
            open = false;
        } else {
            break;
        }
    }
    return records;
}

std::vector<Invocation> readStandinLog(const std::string& path) {
    if (!platform::exists(path)) return {};
    const auto text = platform::readFile(path);
    if (!text) return {};
    return parseStandinLog(*text);
}

}  // namespace veskalpkg::testing
