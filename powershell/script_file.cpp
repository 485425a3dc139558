#include "powershell/script_file.h"

#include "util/text.h"

namespace veskalpkg::powershell {

std::string scriptFileBytes(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    std::string out(kUtf8ByteOrderMark);
    out.append(text);
    return out;
}

}  // namespace veskalpkg::powershell
