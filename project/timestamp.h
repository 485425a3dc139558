#pragma once

#include <string_view>

namespace veskalpkg::signing {

// The RFC 3161 time-stamping service both the script signatures and the package
// signature are stamped by. Plain HTTP is what the protocol expects: the stamp is
// itself signed, so transport security adds nothing.
inline constexpr std::string_view kTimestampServerUrl = "http://timestamp.digicert.com";

}  // namespace veskalpkg::signing
