/*
 * Two entry points work on a script's raw bytes, and both first pick the encoding by the
 * byte-order mark. One rewrites the script with CRLF line ends in a form that needs no guess at
 * its encoding. The other turns the script into UTF-16LE, looks there for the signature block, and
 * returns the text before it and the base64 inside it. The mark is carried through as an ordinary
 * character, U+FEFF, since the digested text includes it. The functions share no state, and
 * neither entry point relies on the other having run.
 */
#include "signing/script_text.h"

#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::signing {

namespace {

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// The value none covers both pure ASCII and unmarked non-ASCII bytes; the callers tell these apart
// with isAscii.
enum class Encoding { utf8Mark, utf16Le, utf16Be, none };

Encoding encodingOf(std::string_view bytes) {
    if (startsWith(bytes, kUtf8ByteOrderMark)) return Encoding::utf8Mark;
    if (startsWith(bytes, kUtf16LeMark)) return Encoding::utf16Le;
    if (startsWith(bytes, kUtf16BeMark)) return Encoding::utf16Be;
    return Encoding::none;
}

// UTF-16 code units of little- or big-endian bytes, the mark included.
Result<std::u16string> utf16Units(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return Error("UTF-16 text of an odd number of bytes");
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Without the unsigned casts, a byte above 0x7F would be sign-extended where char is
        // signed and spoil the other half of the unit. FE FF read big-endian and FF FE read
        // little-endian both give 0xFEFF.
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return units;
}

// Puts the low byte first whatever the host's byte order, so text read as UTF-16 BE comes out as
// LE, its mark included.
void appendUnit(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// UTF-8 decoded as .NET's decoder does for Windows: an invalid byte becomes
// U+FFFD.
std::string utf16LeOfUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        const long cp = decodeUtf8(text, i, length);
        const unsigned long c = cp < 0 ? 0xFFFD : static_cast<unsigned long>(cp);
        // Code points beyond 16 bits take a surrogate pair: for U+1F600 the remainder is 0xF600,
        // whose upper bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            appendUnit(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            appendUnit(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            appendUnit(out, static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

// Whether the first 32 bytes hold a whole multi-byte UTF-8 sequence, Windows'
// test for reading a file without a mark as UTF-8.
bool showsUtf8(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 32);
    for (size_t i = 0; i < head.size();) {
        size_t length = 1;
        const long cp = decodeUtf8(head, i, length);
        // An invalid byte gives a negative value and ASCII one below 0x80, so neither counts as a
        // sign of UTF-8.
        if (cp >= 0x80) return true;
        i += length;
    }
    return false;
}

// Works on code units, not bytes, so that in UTF-16 a unit such as U+0A0D is not taken for line
// ends. In UTF-8 the byte values of CR and LF never occur inside a multi-byte sequence, so there
// char is enough.
template <class Text, class Char>
Text withCrlf(const Text& text) {
    Text out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const Char c = text[i];
        if (c == Char('\r')) {
            out += Char('\r');
            out += Char('\n');
            // The LF of a CRLF pair is skipped, or the pair would become two line ends.
            if (i + 1 < text.size() && text[i + 1] == Char('\n')) ++i;
        } else if (c == Char('\n')) {
            out += Char('\r');
            out += Char('\n');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Text already in the wanted form comes back unchanged, which lets a caller compare the result
// with its input and skip the write.
Result<std::string> scriptBytesForSigning(std::string_view bytes) {
    switch (encodingOf(bytes)) {
        case Encoding::utf8Mark: return withCrlf<std::string, char>(std::string(bytes));
        case Encoding::utf16Le:
        case Encoding::utf16Be: {
            std::u16string units;
            TRY_ASSIGN(units, utf16Units(bytes, encodingOf(bytes) == Encoding::utf16Be));
            std::string out;
            for (const char16_t u : withCrlf<std::u16string, char16_t>(units)) appendUnit(out, u);
            return out;
        }
        case Encoding::none: break;
    }
    // ASCII must be tested before UTF-8, because it is valid UTF-8 too and would otherwise be
    // given a mark it does not need.
    if (isAscii(bytes)) return withCrlf<std::string, char>(std::string(bytes));
    if (!isValidUtf8(bytes)) {
        return Error(
            "it holds text that is neither ASCII nor UTF-8 and has no byte-order mark (saved in "
            "an ANSI code page), which Windows reads differently on each machine: save it as "
            "UTF-8 with a byte-order mark");
    }
    return std::string(kUtf8ByteOrderMark) + withCrlf<std::string, char>(std::string(bytes));
}

Result<SignedScriptText> splitSignedScript(std::string_view bytes) {
    SignedScriptText out;
    const Encoding encoding = encodingOf(bytes);
    std::string text;  // UTF-16LE
    switch (encoding) {
        case Encoding::utf16Le:
        case Encoding::utf16Be: {
            std::u16string units;
            TRY_ASSIGN(units, utf16Units(bytes, encoding == Encoding::utf16Be));
            for (const char16_t u : units) appendUnit(text, u);
            break;
        }
        case Encoding::utf8Mark: text = utf16LeOfUtf8(bytes); break;
        case Encoding::none:
            out.nonAsciiWithoutMark = !isAscii(bytes);
            // Read as Windows would where it can tell; the caller judges the rest.
            text = utf16LeOfUtf8(bytes);
            if (out.nonAsciiWithoutMark && !showsUtf8(bytes)) {
                text.clear();
                // Each byte becomes the unit of the same value, E9 giving U+00E9; the cast to
                // unsigned char keeps it from turning into FFE9.
                for (const char c : bytes) appendUnit(text, static_cast<unsigned char>(c));
            }
            break;
    }
    const std::string marker = utf16LeOfUtf8("\r\n" + std::string(kSignatureBlockBegin));
    size_t at = std::string::npos;
    // Only a match at an even offset starts on a unit boundary. After an odd match the search can
    // skip two bytes, since the byte after the match's start is the zero half of its CR and cannot
    // begin another match.
    for (size_t from = 0;; from = at + 2) {
        at = text.find(marker, from);
        if (at == std::string::npos || at % 2 == 0) break;
    }
    if (at == std::string::npos) {
        out.digested = std::move(text);
        return out;
    }
    out.hasBlock = true;
    // The CRLF before the begin line belongs to neither part: it is left out here, and the loop
    // below starts four bytes later, past its two units.
    out.digested = text.substr(0, at);
    // The block as ASCII: every unit of it must be.
    std::string block;
    for (size_t i = at + 4; i + 1 < text.size(); i += 2) {  // after the CRLF
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                                (static_cast<unsigned char>(text[i + 1]) << 8));
        if (unit >= 0x80) return Error("the signature block holds text that is not base64");
        block += static_cast<char>(unit);
    }
    // "# SIG # Begin signature block", lines of "# " and base64, the end line,
    // each line ended by CRLF, and nothing after.
    std::string_view rest(block);
    rest.remove_prefix(kSignatureBlockBegin.size());
    const std::string end = "\r\n" + std::string(kSignatureBlockEnd);
    // The last end line counts, and only one CRLF may follow it, so text added after the block is
    // an error and not silently ignored.
    const size_t endAt = rest.rfind(end);
    const std::string_view after =
        endAt == std::string_view::npos ? std::string_view() : rest.substr(endAt + end.size());
    if (endAt == std::string_view::npos || (!after.empty() && after != "\r\n")) {
        return Error("the signature block is not the end of the file");
    }
    rest = rest.substr(0, endAt);
    // Each turn expects rest to start with the CRLF that ends the previous line, so the line's own
    // CRLF is left in place for the next turn. From "\r\n# QUJD\r\n# REVG" the first turn takes
    // QUJD and leaves "\r\n# REVG".
    while (!rest.empty()) {
        if (!startsWith(rest, "\r\n# "))
            return Error("the signature block has a line not of its form");
        rest.remove_prefix(4);
        const size_t eol = rest.find("\r\n");
        out.block.append(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol);
    }
    return out;
}

}  // namespace veskalpkg::signing
