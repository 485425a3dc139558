/*
 * Escapes text for PowerShell by walking it one decoded character at a time and copying the
 * original bytes. The same quote tests decide what is doubled, what gets a backtick and what can
 * end a here-string.
 */
#include "powershell/quote.h"

#include "util/unicode.h"

namespace veskalpkg::powershell {

namespace {

bool isSingleQuote(long codePoint) {
    return codePoint == '\'' || (codePoint >= 0x2018 && codePoint <= 0x201B);
}

bool isDoubleQuote(long codePoint) {
    return codePoint == '"' || (codePoint >= 0x201C && codePoint <= 0x201E);
}

}  // namespace

std::string singleQuoted(std::string_view value) {
    std::string out = "'";
    out.reserve(value.size() + 2);
    for (size_t i = 0; i < value.size();) {
        size_t len;
        const long cp = decodeUtf8(value, i, len);
        out.append(value.substr(i, len));
        // The character is doubled as itself, so O'Neil becomes 'O''Neil'.
        if (isSingleQuote(cp)) out.append(value.substr(i, len));
        i += len;
    }
    out += '\'';
    return out;
}

std::string escapeForDoubleQuoted(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        size_t len;
        const long cp = decodeUtf8(value, i, len);
        if (cp == '$' || cp == '`' || isDoubleQuote(cp)) out += '`';
        out.append(value.substr(i, len));
        i += len;
    }
    return out;
}

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

std::string_view hereStringEndAtStart(std::string_view line) {
    if (line.empty()) return {};
    size_t len;
    const long cp = decodeUtf8(line, 0, len);
    // The length test must come before line[len]: a lone quote has no byte there to read.
    if (!isSingleQuote(cp) || line.size() <= len || line[len] != '@') return {};
    // The result is a view into line, 4 bytes long for U+2018 and the at sign.
    return line.substr(0, len + 1);
}

}  // namespace veskalpkg::powershell
