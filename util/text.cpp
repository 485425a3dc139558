#include "util/text.h"

#include <cstdio>

#include "util/unicode.h"

namespace veskalpkg {

namespace {

// Characters shown as they are inside a quoted text: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Everything else (controls, format
// characters, separators other than the space, private use, non-characters) is
// escaped so that a message never hides what a value really holds.
bool isPrintable(unsigned long cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp < 0x7F) return true;
    if (cp <= 0xA0) return false;  // C1 controls and the no-break space
    if (cp == 0xAD) return false;  // soft hyphen
    if (cp == 0x061C || cp == 0x180E || cp == 0x1680) return false;
    if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces, zero-width and direction marks
    if (cp >= 0x2028 && cp <= 0x202F) return false;
    if (cp >= 0x205F && cp <= 0x206F) return false;
    if (cp == 0x3000 || cp == 0xFEFF) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // non-characters U+xxFFFE, U+xxFFFF
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    if (cp >= 0xE0000) return false;  // tags, variation selectors supplement, private use planes
    return true;
}

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*lx", digits, value);
    out += prefix;
    out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        if (cp < 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
        } else {
            switch (cp) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default: {
                    const auto u = static_cast<unsigned long>(cp);
                    if (isPrintable(u)) {
                        out.append(text.substr(i, len));
                    } else if (u < 0x80) {
                        appendHex(out, "\\x", u, 2);
                    } else if (u < 0x10000) {
                        appendHex(out, "\\u", u, 4);
                    } else {
                        appendHex(out, "\\U", u, 8);
                    }
                }
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string listString(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    out += ']';
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace veskalpkg
