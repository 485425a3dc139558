/*
 * Matches a whole name against a pattern of literals, "?", "*" and bracketed classes. matchName
 * first parses the entire pattern into tokens, so a malformed one gives nullopt whatever the name
 * is, then decodes the name into units and walks both lists. Separators get no special treatment:
 * "*" and "?" take them like other characters. The style decides only whether a backslash escapes
 * (POSIX) or is a plain character (Windows).
 */
#include "util/pattern.h"

#include <string>
#include <utility>
#include <vector>

#include "util/unicode.h"

namespace veskalpkg {

namespace {

// A character of a name or a pattern: a code point, or a byte that is not part
// of valid UTF-8, kept apart so that it only ever equals itself.
using Unit = long;
// One past U+10FFFF, the last code point, so byte FF becomes 0x1100FF and cannot equal a real
// character.
constexpr Unit kInvalidByteBase = 0x110000;

Unit nextUnit(std::string_view text, size_t& pos) {
    size_t length = 1;
    const long cp = decodeUtf8(text, pos, length);
    const Unit unit = cp < 0 ? kInvalidByteBase + static_cast<unsigned char>(text[pos]) : cp;
    pos += length;
    return unit;
}

struct Token {
    enum class Kind { literal, any, star, set } kind = Kind::literal;
    Unit literal = 0;
    bool negated = false;
    // Inclusive bounds; a single character is stored with both ends equal.
    std::vector<std::pair<Unit, Unit>> ranges;
};

// One character of a class, escaped or not; nullopt when it cannot stand there.
std::optional<Unit> classChar(std::string_view pattern, size_t& pos, PathStyle style) {
    // Tested before the escape is taken off, so in POSIX style \- and \] can be members while the
    // bare characters cannot.
    if (pos >= pattern.size() || pattern[pos] == '-' || pattern[pos] == ']') return std::nullopt;
    if (pattern[pos] == '\\' && style == PathStyle::posix) {
        if (++pos >= pattern.size()) return std::nullopt;
    }
    const Unit unit = nextUnit(pattern, pos);
    if (unit >= kInvalidByteBase) return std::nullopt;
    return unit;
}

std::optional<std::vector<Token>> parsePattern(std::string_view pattern, PathStyle style) {
    std::vector<Token> tokens;
    for (size_t pos = 0; pos < pattern.size();) {
        Token token;
        const char c = pattern[pos];
        if (c == '*') {
            token.kind = Token::Kind::star;
            ++pos;
        } else if (c == '?') {
            token.kind = Token::Kind::any;
            ++pos;
        } else if (c == '\\' && style == PathStyle::posix) {
            if (++pos >= pattern.size()) return std::nullopt;
            token.literal = nextUnit(pattern, pos);
        } else if (c == '[') {
            token.kind = Token::Kind::set;
            ++pos;
            if (pos < pattern.size() && pattern[pos] == '^') {
                token.negated = true;
                ++pos;
            }
            while (true) {
                // "]" closes the class only once it has a member, so "[]" is malformed. A class
                // left open ends in classChar, which finds no more text.
                if (pos < pattern.size() && pattern[pos] == ']' && !token.ranges.empty()) {
                    ++pos;
                    break;
                }
                const auto lo = classChar(pattern, pos, style);
                if (!lo) return std::nullopt;
                Unit hi = *lo;
                if (pos < pattern.size() && pattern[pos] == '-') {
                    ++pos;
                    const auto h = classChar(pattern, pos, style);
                    if (!h) return std::nullopt;
                    hi = *h;
                }
                // The order of the ends is not checked: [c-a] parses but holds no character.
                token.ranges.emplace_back(*lo, hi);
            }
        } else {
            token.literal = nextUnit(pattern, pos);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

bool matches(const Token& token, Unit unit) {
    switch (token.kind) {
        case Token::Kind::literal: return token.literal == unit;
        case Token::Kind::any: return true;
        case Token::Kind::set: {
            bool in = false;
            for (const auto& [lo, hi] : token.ranges) in = in || (lo <= unit && unit <= hi);
            // For [^a-c], "b" is in and negated, so it fails; "d" is not in, so it matches.
            return in != token.negated;
        }
        case Token::Kind::star: break;
    }
    return false;
}

}  // namespace

std::optional<bool> matchName(std::string_view pattern, std::string_view name, PathStyle style) {
    const auto tokens = parsePattern(pattern, style);
    if (!tokens) return std::nullopt;
    std::vector<Unit> units;
    for (size_t pos = 0; pos < name.size();) units.push_back(nextUnit(name, pos));

    // Greedy matching with one backtrack point: the latest star.
    size_t t = 0;
    size_t u = 0;
    size_t starToken = std::string::npos;
    size_t starUnit = 0;
    while (u < units.size()) {
        // A star first takes nothing; later failures come back to lengthen it.
        if (t < tokens->size() && (*tokens)[t].kind == Token::Kind::star) {
            starToken = t++;
            starUnit = u;
        } else if (t < tokens->size() && matches((*tokens)[t], units[u])) {
            ++t;
            ++u;
        } else if (starToken != std::string::npos) {
            // The star takes one more unit and the tokens after it start over. With a*bc on
            // "abbc", "c" fails at the second "b", the star takes the first one, and "bc" then
            // fits.
            t = starToken + 1;
            u = ++starUnit;
        } else {
            return false;
        }
    }
    while (t < tokens->size() && (*tokens)[t].kind == Token::Kind::star) ++t;
    // Tokens left over mean the name was too short, as with "a?" on "a".
    return t == tokens->size();
}

}  // namespace veskalpkg
