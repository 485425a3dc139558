#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskalpkg {

// Base64 in the standard alphabet with padding (RFC 4648, section 4).
std::string base64(std::string_view bytes);

// The bytes of standard Base64 with padding; nothing when the text is not such.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace veskalpkg
