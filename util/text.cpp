/*
 * Turns raw bytes into text that can be shown, compared or sent, and back. The functions that read
 * characters share one loop: decodeUtf8 reads a sequence, the code point is handled, and the index
 * moves on by the returned length, which is 1 for a bad byte, so damaged input cannot stall a
 * loop. quote escapes what would not be visible, foldCase maps letters and writes them again
 * through appendUtf8, and the base64 pair works on plain bytes. No state is kept between calls.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdio>

namespace veskalpkg {

// Needs pos < text.size(), since the lead byte is read unchecked. The lead gives the number of
// continuation bytes and the top bits, and each continuation byte adds six more: for C3 A9 the
// lead leaves 3, and (3 << 6) | 0x29 is U+00E9 with length 2. length stays 1 until all checks have
// passed, so a caller steps over one bad byte and tries the next as a lead.
long decodeUtf8(std::string_view text, size_t pos, size_t& length) {
    length = 1;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return lead;
    size_t need;
    unsigned long cp;
    unsigned long min;
    // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 would go past
    // U+10FFFF, so neither has a branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // pos + need is the index of the last byte needed, so being equal to the size already means a
    // cut sequence.
    if (pos + need >= text.size()) return -1;
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte does not rule these out: E0 80 80 gives 0, below min; ED A0 80 gives the
    // surrogate U+D800; F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    length = need + 1;
    return static_cast<long>(cp);
}

// cp must be a valid code point, as nothing is checked here. U+0142 takes the two-byte branch:
// 0xC0 | 5, then 0x80 | 2, so C5 82.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
    // Line and paragraph separators, the narrow no-break space and the direction overrides, which
    // could reorder a message on screen.
    if (cp >= 0x2028 && cp <= 0x202F) return false;
    if (cp >= 0x205F && cp <= 0x206F) return false;
    if (cp == 0x3000 || cp == 0xFEFF) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    // U+FFFD lies just above and stays printable: a real replacement character is shown, while a
    // bad byte gets a \x escape in quote.
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // non-characters U+xxFFFE, U+xxFFFF
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    if (cp >= 0xE0000) return false;  // tags, variation selectors supplement, private use planes
    return true;
}

// Pads with zeros to at least the given digits: 0xA0 with 4 gives 00a0. The buffer has room for
// the 16 digits of a 64-bit value.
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
            // Only this one byte is escaped, as len is 1; the bytes after it are decoded afresh.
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

// For display only, as the items cannot be told apart again: {"a b"} and {"a", "b"} both give [a
// b].
std::string listString(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    out += ']';
    return out;
}

// substr stops at the end of a shorter text, so the comparison fails without a size check.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size is tested first because the subtraction would wrap for a longer suffix and substr
    // would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Bytes of multi-byte characters are outside A-Z and stay as they are, so the length never changes
// and no locale plays a part.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// The result can be shorter than the input, as U+0130 shrinks from two bytes to one and U+212A
// from three, so offsets in one do not fit the other. Invalid bytes are copied.
std::string lowerForAsciiMatch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        if (cp >= 'A' && cp <= 'Z') {
            out += static_cast<char>(cp - 'A' + 'a');
        } else if (cp == 0x130) {
            out += 'i';
        } else if (cp == 0x212A) {
            out += 'k';
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

namespace {

// Small letters map to themselves, so folding twice gives the same as folding once.
unsigned long foldCodePoint(unsigned long cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // Latin-1 capitals
    // Must come before the even/odd rule below, which would turn U+0130 into U+0131, the dotless
    // i.
    if (cp == 0x130) return 'i';
    if (cp == 0x178) return 0xFF;  // Y with diaeresis
    // Latin Extended-A pairs its capitals and small letters as even/odd code
    // points, shifted by one between U+0138 and U+0149 and after U+0178.
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp | 1;
    // Here the capitals are odd: U+0141 becomes U+0142, which itself stays. U+0138 and U+0149 have
    // no partner and fall through.
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
        return (cp % 2 == 1) ? cp + 1 : cp;
    }
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;  // Greek
    // The accented Greek capitals lie at uneven distances from their small letters, hence a table;
    // U+0387 and the unassigned gaps are kept.
    if (cp >= 0x386 && cp <= 0x38F) {
        switch (cp) {
            case 0x386: return 0x3AC;
            case 0x388: return 0x3AD;
            case 0x389: return 0x3AE;
            case 0x38A: return 0x3AF;
            case 0x38C: return 0x3CC;
            case 0x38E: return 0x3CD;
            case 0x38F: return 0x3CE;
            default: return cp;
        }
    }
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;  // Cyrillic
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    return cp;
}

}  // namespace

std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        if (cp < 0) {
            out.append(text.substr(i, len));
        } else {
            appendUtf8(out, foldCodePoint(static_cast<unsigned long>(cp)));
        }
        i += len;
    }
    return out;
}

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. n input bytes fill n + 1
// characters and "=" fills the rest: "a" is 0x610000, whose indexes 24 and 16 give "YQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned long group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Without the cast, a negative char would spread its sign bits over the bytes already
            // in group.
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

// Strict: white space, a missing "=" or any other character gives nullopt, while an empty text
// gives an empty string.
std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned long group = 0;
        size_t padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            unsigned long v;
            if (c >= 'A' && c <= 'Z') {
                v = static_cast<unsigned long>(c - 'A');
            } else if (c >= 'a' && c <= 'z') {
                v = static_cast<unsigned long>(c - 'a' + 26);
            } else if (c >= '0' && c <= '9') {
                v = static_cast<unsigned long>(c - '0' + 52);
            } else if (c == '+' || c == '/') {
                v = c == '+' ? 62 : 63;
            } else if (c == '=' && i + 4 == text.size() && k >= 2) {
                // Padding adds zero bits so that the group still has 24 and the shifts below stay
                // the same.
                v = 0;
                ++padding;
            } else {
                return std::nullopt;
            }
            // Padding only at the end of the last group.
            if (padding > 0 && c != '=') return std::nullopt;
            group = (group << 6) | v;
        }
        // Each "=" stands for one byte less: "YQ==" has two, so only the top byte, 0x61, is
        // written.
        for (size_t k = 0; k < 3 - padding; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

namespace {

// Unicode White_Space.
bool isUnicodeSpace(long cp) {
    // The -1 of decodeUtf8 reaches the default and is no space, so isBlank is false for invalid
    // bytes.
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

bool isBlank(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length;
        if (!isUnicodeSpace(decodeUtf8(text, i, length))) return false;
        i += length;
    }
    return true;
}

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len;
        if (decodeUtf8(text, i, len) < 0) return false;
        i += len;
    }
    return true;
}

// Returns a view into the caller's bytes and removes one mark at most; a partial mark stays.
std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (startsWith(bytes, kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
    return bytes;
}

}  // namespace veskalpkg
