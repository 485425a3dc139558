#pragma once

#include <string_view>

#include "util/error.h"

namespace veskalpkg::project {

// The RFC 3161 time-stamping service both the script signatures and the package
// signature are stamped by, unless build-info.yaml names another (timestamp_url).
// Plain HTTP is what the protocol expects: the stamp is itself signed, so
// transport security adds nothing.
inline constexpr std::string_view kTimestampServerUrl = "http://timestamp.digicert.com";

// A time-stamp server's URL must be plain http:// or https:// with a host: the
// signing tools take nothing else, and the value reaches their command lines.
Result<void> checkTimestampUrl(std::string_view url);

}  // namespace veskalpkg::project
