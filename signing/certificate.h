#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::signing {

// What the checks of a signing certificate read from it.
struct CertificateFacts {
    std::string subject;         // "CN=..., O=...", as messages show it
    std::int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    std::int64_t notAfter = 0;
    // Fit for code signing: its extended key usage names code signing or any
    // purpose, or it has none (which limits nothing).
    bool codeSigning = false;
};

// Reads an X.509 certificate's DER.
Result<CertificateFacts> readCertificate(std::string_view der);

// A time as "2021-01-01 00:00:00 UTC".
std::string utcText(std::int64_t seconds);

}  // namespace veskalpkg::signing
