#pragma once

#include <string>
#include <string_view>

namespace veskalpkg {

// Base64 in the standard alphabet with padding (RFC 4648, section 4).
std::string base64(std::string_view bytes);

}  // namespace veskalpkg
