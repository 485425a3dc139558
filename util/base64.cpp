/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time, through a
 * 24-bit group. base64 fills the group from bytes and cuts it into 6-bit indices; fromBase64 does
 * the reverse and gives up on the whole text at the first character out of place. Empty input
 * gives empty output both ways.
 */
#include "util/base64.h"

#include <optional>

#include <algorithm>

namespace veskalpkg {

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned long group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // n bytes need n + 1 characters. For "f" the group is 0x660000, so indices 25 and 32
            // give "Zg" and two '=' follow.
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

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
                // Counts as six zero bits, so the group still fills to 24 and the shifts below
                // stay the same.
                v = 0;
                ++padding;
            } else {
                return std::nullopt;
            }
            // Padding only at the end of the last group.
            if (padding > 0 && c != '=') return std::nullopt;
            group = (group << 6) | v;
        }
        // Each '=' takes one byte off: "Zm8=" yields two.
        for (size_t k = 0; k < 3 - padding; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

}  // namespace veskalpkg
