#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::nuget {

// The hash NuGet's package signature covers: SHA-256 over the package as it was
// before the signature entry was added. The signer appends .signature.p7s as
// the last entry, stored, with its record last in the central directory; the
// package without it is every byte before that entry, the central directory
// without its record, and the end records with one entry fewer and the central
// directory where the entry began. Errors: a package whose signature entry is
// missing or not where the signer puts it.
struct PackageSignatureParts {
    std::string contentHash;  // SHA-256 of the package without its signature
    std::string signature;    // the bytes of .signature.p7s
};
Result<PackageSignatureParts> readPackageSignature(const std::string& packagePath);

// Checks the package's signature as NuGet's readers do before they trust it:
// the hash its signed content states is that of the package, the signed
// attributes cover that content, and a time stamp over the signature. Errors
// name what failed, with the package's path.
Result<void> verifyPackageSignature(const std::string& packagePath);

// The hash a NuGet signature content states ("Version:1", then
// "<algorithm>-Hash:<base64>" lines) for SHA-256; an error for anything else.
Result<std::string> signedPackageHash(std::string_view content);

}  // namespace veskalpkg::nuget
