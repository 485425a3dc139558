/*
 * Decodes UTF-8 and builds case folding, white-space tests and trimming on it. The loops advance
 * by the length decodeUtf8 reports, so a bad byte counts as one unit and is copied or judged
 * alone. Folding runs through foldCodePoint in two places, foldCaseInto, which writes the folded
 * bytes, and foldedCaseHash, which only digests them; the two must agree byte for byte, or names
 * with equal folds would get different digests.
 */
#include "util/unicode.h"

#include <cstdint>

#include <algorithm>

#include "util/text.h"

namespace veskalpkg {

// pos must be inside text. On success length is 2 to 4 for a non-ASCII character; each failure
// leaves it at 1, which keeps the callers' loops moving.
long decodeUtf8(std::string_view text, size_t pos, size_t& length) {
    length = 1;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return lead;
    size_t need;
    unsigned long cp;
    unsigned long min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // Checked before any continuation byte is read, so the loop below cannot run past the end.
    if (pos + need >= text.size()) return -1;
    for (size_t i = 1; i <= need; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    // min rejects overlong forms: F0 80 80 AF would come out as 0x2F, a slash, but min is 0x10000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    length = need + 1;
    return static_cast<long>(cp);
}

// Picks the shortest form, the only one decodeUtf8 accepts, so a character that folding leaves
// alone gets its original bytes back.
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

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

std::string lowerForAsciiMatch(std::string_view text) {
    std::string out;
    lowerForAsciiMatchInto(text, out);
    return out;
}

// text must not be a view into out, which is cleared before text is read. The output is never
// longer than the input, so the one reserve is enough.
void lowerForAsciiMatchInto(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {  // most names are ASCII: no decoding for them
            out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : text[i];
            ++i;
            continue;
        }
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        if (cp == 0x130) {
            out += 'i';
        } else if (cp == 0x212A) {
            out += 'k';
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
}

namespace {

// foldedCaseHash relies on this mapping: whatever changes here must lie below U+0800 and map to
// below U+0800. Adding U+212A, for instance, would change foldCase but not the digest.
unsigned long foldCodePoint(unsigned long cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // Latin-1 capitals
    // Has to precede the cp | 1 rule, whose range includes U+0130. This is the one non-ASCII
    // character that folds to ASCII.
    if (cp == 0x130) return 'i';
    if (cp == 0x178) return 0xFF;  // Y with diaeresis
    // Latin Extended-A pairs its capitals and small letters as even/odd code
    // points, shifted by one between U+0138 and U+0149 and after U+0178.
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp | 1;
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
        return (cp % 2 == 1) ? cp + 1 : cp;
    }
    // U+03A2 is unassigned; the shift would make it U+03C2, the final sigma.
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;  // Greek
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

// text must not view into out, which is emptied first. Invalid bytes are copied unchanged, so
// names that differ only in them stay different.
void foldCaseInto(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {  // most names are ASCII: no decoding for them
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        size_t len;
        const long cp = decodeUtf8(text, i, len);
        if (cp < 0) {
            out.append(text.substr(i, len));
        } else {
            appendUtf8(out, foldCodePoint(static_cast<unsigned long>(cp)));
        }
        i += len;
    }
}

std::uint64_t foldedCaseHash(std::string_view text) {
    // FNV-1a over the bytes foldCaseInto would write, without writing them. Only
    // two-byte sequences can change (the folded alphabets end below U+0800, and
    // fold to characters below it); longer sequences and stray bytes are copied
    // as they are, so they are hashed as they are.
    std::uint64_t hash = 0xcbf29ce484222325u;
    // The order, xor and then multiply, is what makes this FNV-1a; the product wraps modulo 2^64.
    const auto mix = [&hash](unsigned long byte) {
        hash ^= byte;
        hash *= 0x100000001b3u;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            mix(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        // At the end of the text next is 0, which is no continuation byte, so a cut sequence is
        // hashed as a stray byte.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte >= 0xC2 && byte <= 0xDF && (next & 0xC0) == 0x80) {
            // C3 89 gives (3 << 6) | 9 = U+00C9, which folds to U+00E9 and is mixed as C3 A9.
            const unsigned long folded = foldCodePoint(((byte & 0x1Fu) << 6) | (next & 0x3Fu));
            // U+0130 comes here: its fold "i" is a single byte, as appendUtf8 would write it.
            if (folded < 0x80) {
                mix(folded);
            } else {
                mix(0xC0 | (folded >> 6));
                mix(0x80 | (folded & 0x3F));
            }
            i += 2;
            continue;
        }
        // Going byte by byte is enough for longer sequences: their leads are above DF and their
        // continuation bytes below C2, so none of them can start a pair above. In C3 C3 89 the
        // first C3 is mixed alone and the pair after it is still folded.
        mix(byte);
        ++i;
    }
    return hash;
}

std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    foldCaseInto(text, out);
    return out;
}

namespace {

// Unicode White_Space.
bool isUnicodeSpace(long cp) {
    // Takes a signed value so that the -1 for invalid bytes can be passed in; it matches no case
    // and counts as not white space.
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

// One forward pass, since UTF-8 is decoded from the front. For "  a  b " start becomes 2, "a" sets
// end to 3 and "b" sets it to 6, which leaves "a  b". The result points into the caller's text and
// lives no longer than that.
std::string_view trimSpace(std::string_view text) {
    size_t start = 0;
    size_t end = 0;  // past the last character that is not white space
    for (size_t i = 0; i < text.size();) {
        size_t length;
        const bool space = isUnicodeSpace(decodeUtf8(text, i, length));
        i += length;
        // end is 0 only until the first character that is not white space, because i has already
        // moved past it; later spaces therefore leave start alone.
        if (space && end == 0) start = i;
        if (!space) end = i;
    }
    return end == 0 ? std::string_view() : text.substr(start, end - start);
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

// The view still refers to the caller's bytes, and a mark further on in the text is kept.
std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (startsWith(bytes, kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
    return bytes;
}

}  // namespace veskalpkg
