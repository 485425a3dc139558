#pragma once

// Signatures of the form Windows and NuGet's client write, for the stand-ins of
// powershell and nuget: a PKCS#7 SignedData over the content Windows digests
// (../shared/POWERSHELL.md, "Signing facts": the script's text as UTF-16LE,
// its byte-order mark as U+FEFF, up to the CRLF before the block; the block of
// "# " and 64 base64 characters a line, CRLF line ends) or over NuGet's
// signature content (the hash of the package before the signature entry was
// added), its signed attributes and a time stamp over its signature. Everything
// the built-in check reads is as a real signer makes it; the signature values
// themselves are not made with a key, which only the tools with the real
// certificate (the tests with osslsigncode and dotnet) can show.

#include <string>
#include <string_view>

namespace veskalpkg::testing {

struct FakeSignatureOptions {
    bool timeStamped = true;
    // Windows PowerShell 5.1 time-stamps the legacy way, a countersignature;
    // osslsigncode and NuGet use an RFC 3161 token.
    bool legacyTimeStamp = false;
};

// The script's bytes with its signature block (replacing one at its end),
// written in the script's own encoding. The text must already be as Windows
// digests it (CRLF, a mark before non-ASCII text).
std::string signScriptBytes(std::string_view script, const FakeSignatureOptions& options = {});

// The .signature.p7s of a package whose bytes before signing hash to
// `packageHash` (SHA-256, packageHashOf).
std::string packageSignature(std::string_view packageHash,
                             const FakeSignatureOptions& options = {});

// SHA-256 of a package's bytes.
std::string packageHashOf(std::string_view package);

// The package's bytes with `signature` added as .signature.p7s the way NuGet's
// signer adds it: stored, the last entry, its record last in the central
// directory. Classic ZIP files only.
std::string addPackageSignature(std::string_view package, std::string_view signature);

}  // namespace veskalpkg::testing
