/*
 * Decides whether a signed PowerShell script still matches its signature. The bytes are split into
 * the digested text and the signature block; the block is decoded from base64 into PKCS #7 signed
 * data, whose content names the kind of subject, a digest algorithm and a digest. The text is
 * digested anew and compared, then the digests over that content are checked, and last the time
 * stamp if one is required. The first check that fails ends the run with its error.
 */
#include "signing/verify_script.h"

#include "platform/fs.h"
#include "signing/pkcs7.h"
#include "signing/script_text.h"
#include "util/base64.h"
#include "util/der.h"
#include "util/text.h"

namespace veskalpkg::signing {

namespace {

// The subject interface package that digests PowerShell scripts,
// {603BCC1F-4B59-4E08-B724-D2C6297EF351}, as a GUID's bytes.
constexpr std::string_view kPowerShellSip =
    "\x1F\xCC\x3B\x60\x59\x4B\x08\x4E\xB7\x24\xD2\xC6\x29\x7E\xF3\x51";

// sip and digest are views, so the bytes given to readIndirectData must outlive them; algorithm is
// a string of its own.
struct IndirectData {
    std::string_view sip;
    std::string algorithm;
    std::string_view digest;
};

// SpcIndirectDataContent: { { SpcSipInfo, { version, GUID, ... } }, DigestInfo }.
Result<IndirectData> readIndirectData(std::string_view value) {
    der::Reader r(value);
    IndirectData out;
    der::Element data;
    TRY_ASSIGN(data, r.expect(der::kSequence, "the signed data's description"));
    der::Reader d(data);
    std::string typeText;
    TRY_ASSIGN(typeText, d.expectOid("the signed data's type"));
    if (typeText != kOidSpcSipInfo) return Error("the signature is not of a script");
    der::Element sipInfo;
    TRY_ASSIGN(sipInfo, d.expect(der::kSequence, "the subject interface package"));
    der::Reader s(sipInfo);
    // Read only to step over it: the fields have a fixed order and the identifier comes next.
    TRY(s.expect(der::kInteger, "the package's version"));
    der::Element guid;
    TRY_ASSIGN(guid, s.expect(der::kOctetString, "the package's identifier"));
    out.sip = guid.content;
    der::Element digestInfo;
    TRY_ASSIGN(digestInfo, r.expect(der::kSequence, "the script's digest"));
    der::Reader i(digestInfo);
    TRY_ASSIGN(out.algorithm, readAlgorithm(i, "the digest's algorithm"));
    der::Element digest;
    TRY_ASSIGN(digest, i.expect(der::kOctetString, "the digest"));
    out.digest = digest.content;
    return out;
}

}  // namespace

Result<void> checkScriptSignature(std::string_view bytes, TimeStamp timeStamp) {
    SignedScriptText text;
    TRY_ASSIGN(text, splitSignedScript(bytes));
    // Asked before hasBlock, so an unsigned script with such text gets this error and not the one
    // about the missing block.
    if (text.nonAsciiWithoutMark) {
        return Error(
            "it holds non-ASCII text without a byte-order mark, which Windows PowerShell reads "
            "in the machine's ANSI code page, not as it was signed");
    }
    if (!text.hasBlock) return Error("it holds no signature block");
    const auto der = fromBase64(text.block);
    if (!der) return Error("its signature block is not base64");
    SignedData signedData;
    TRY_ASSIGN(signedData, parseSignedData(*der).wrapError("its signature cannot be read"));
    if (signedData.contentType != kOidSpcIndirectData) {
        return Error("its signature is not an Authenticode signature");
    }
    IndirectData indirect;
    TRY_ASSIGN(indirect,
               readIndirectData(signedData.content).wrapError("its signature cannot be read"));
    if (indirect.sip != kPowerShellSip) return Error("its signature is not of a PowerShell script");
    const auto algorithm = digestAlgorithmOf(indirect.algorithm);
    if (!algorithm) return Error("its signature uses an unknown digest " + indirect.algorithm);
    std::string digest;
    TRY_ASSIGN(digest, platform::crypto::digest(*algorithm, text.digested));
    if (digest != indirect.digest) {
        return Error(
            "its signature does not match its text as Windows reads it: the script was changed "
            "after it was signed, or signed in another encoding");
    }
    // The comparison above ties the text to the signed content; this ties that content to its
    // signature, so both have to hold.
    TRY(checkContentDigests(signedData).wrapError("its signature is inconsistent"));
    if (timeStamp == TimeStamp::required) {
        // A missing stamp leaves stamped false, while one that does not hold comes back as an
        // error. With TimeStamp::optional the stamp is not looked at here.
        bool stamped = false;
        TRY_ASSIGN(
            stamped,
            checkTimeStamp(signedData.signers.front()).wrapError("its time stamp does not hold"));
        if (!stamped) {
            return Error(
                "its signature has no time stamp, so it would end with the certificate's "
                "validity");
        }
    }
    return {};
}

Result<void> verifyScriptSignature(const std::string& path, TimeStamp timeStamp) {
    std::string bytes;
    TRY_ASSIGN(bytes, platform::readFile(path).wrapError("failed to read " + path));
    return checkScriptSignature(bytes, timeStamp).wrapError("signature check failed for " + path);
}

}  // namespace veskalpkg::signing
