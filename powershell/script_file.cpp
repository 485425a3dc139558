/*
 * Builds the file's bytes in memory, deciding on the byte-order mark before the text is copied.
 */
#include "powershell/script_file.h"

#include "util/unicode.h"

namespace veskalpkg::powershell {

std::string scriptFileBytes(std::string_view text, LineEnds lineEnds) {
    std::string out;
    out.reserve(text.size() + 3);
    if (!isAscii(text)) out = kUtf8ByteOrderMark;
    if (lineEnds == LineEnds::lf) {
        out.append(text);
        return out;
    }
    for (const char c : text) {
        // Text already holding CRLF would get a second carriage return.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace veskalpkg::powershell
