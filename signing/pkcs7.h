#pragma once

// The parts of a PKCS#7 / CMS SignedData the built-in check of our signatures
// reads: what was signed, who signed it, and the time stamp over each signer's
// signature. It judges the digests (the signed content's against the file it
// belongs to, the signed attributes' against the content, the time stamp's
// against the signature); the signature arithmetic itself is left to the tools
// that made it and to Windows, which checks it with the chain of trust.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "util/der.h"
#include "util/error.h"

namespace veskalpkg::signing {

inline constexpr std::string_view kOidSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kOidData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kOidSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
inline constexpr std::string_view kOidSpcSipInfo = "1.3.6.1.4.1.311.2.1.30";
inline constexpr std::string_view kOidTstInfo = "1.2.840.113549.1.9.16.1.4";
inline constexpr std::string_view kOidContentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kOidMessageDigest = "1.2.840.113549.1.9.4";
// The three forms a time stamp takes: Authenticode's legacy countersignature,
// Microsoft's attribute for an RFC 3161 token (osslsigncode, signtool) and the
// standard one (NuGet).
inline constexpr std::string_view kOidCounterSignature = "1.2.840.113549.1.9.6";
inline constexpr std::string_view kOidMsTimeStampToken = "1.3.6.1.4.1.311.3.3.1";
inline constexpr std::string_view kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

// Reads an AlgorithmIdentifier: the algorithm's identifier, parameters ignored.
Result<std::string> readAlgorithm(der::Reader& r, std::string_view what);

// The digest algorithm an algorithm identifier names; nothing for others.
std::optional<platform::crypto::DigestAlgorithm> digestAlgorithmOf(std::string_view oid);

struct Attribute {
    std::string type;                      // dotted object identifier
    std::vector<std::string_view> values;  // each value's whole encoding
};

struct SignerInfo {
    std::string digestAlgorithm;  // dotted
    std::optional<std::string_view> messageDigest;
    std::optional<std::string> contentType;  // dotted
    std::string_view signature;
    std::vector<Attribute> unsignedAttributes;
};

struct SignedData {
    std::string contentType;  // dotted
    // What the signed attributes' message digest covers: the octets of a CMS
    // eContent, or for Authenticode's SpcIndirectDataContent the value bytes of
    // its SEQUENCE (without tag and length).
    std::string_view digestedContent;
    std::string_view content;  // the content element's value bytes
    std::vector<SignerInfo> signers;
};

// Reads a ContentInfo that holds a SignedData.
Result<SignedData> parseSignedData(std::string_view der);

// Each signer's message digest covers the content, by the signer's algorithm.
Result<void> checkContentDigests(const SignedData& signedData);

// Whether the signer's signature carries a time stamp whose imprint is that
// signature's digest; an error when a time stamp is there but does not match.
Result<bool> checkTimeStamp(const SignerInfo& signer);

}  // namespace veskalpkg::signing
