#pragma once

// A signing certificate given as a PKCS#12 (PFX) file, the form a CI system's
// secret store keeps one in. Its password comes only from the environment:
// a command line is visible to every user of the machine, and build-info.yaml
// is part of the project, which may be public.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::signing {

inline constexpr std::string_view kPasswordVariable = "VESKALPKG_CERTIFICATE_PASSWORD";

// The password of the certificate file: the variable's value, or empty when it
// is not set. Never shown, logged, put on a command line or written in the
// clear.
std::string certificatePassword();

struct CertificateFile {
    std::string path;     // as given
    std::string subject;  // of its certificate, for messages
};

// Judges the file before anything is written, at the time `now` (seconds since
// 1970-01-01 UTC): it opens with the password, holds the private key, and its
// certificate is fit for code signing and valid now. Each error names the file
// and says how to mend it.
Result<CertificateFile> checkCertificateFile(const std::string& path, std::int64_t now);

}  // namespace veskalpkg::signing
