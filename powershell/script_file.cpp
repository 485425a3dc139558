#include "powershell/script_file.h"

#include "util/text.h"

namespace veskalpkg::powershell {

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

std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (startsWith(bytes, kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
    return bytes;
}

std::string scriptFileBytes(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    std::string out(kUtf8ByteOrderMark);
    out.append(text);
    return out;
}

}  // namespace veskalpkg::powershell
