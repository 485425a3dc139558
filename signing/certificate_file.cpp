/*
 * Decides whether a PFX file can be used for signing at a given time: it reads the file, opens it
 * with the password from the environment, reads the certificate inside and then tests its purpose
 * and dates. The first check that fails ends the run with an error naming the file, and only a
 * file that passes them all yields a CertificateFile.
 */
#include "signing/certificate_file.h"

#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "signing/certificate.h"
#include "util/text.h"

namespace veskalpkg::signing {

namespace {

// A PFX holds a key and a few certificates: a few kilobytes.
constexpr size_t kMaxCertificateFile = 1 << 20;

}  // namespace

std::string certificatePassword() {
    return platform::getEnv(std::string(kPasswordVariable)).value_or("");
}

Result<CertificateFile> checkCertificateFile(const std::string& path, std::int64_t now) {
    const std::string named = "the certificate file " + quote(path);
    // The extra byte lets a file over the limit show itself: a result of 1048577 bytes is too
    // large, while one of exactly 1048576 still passes.
    auto bytes = platform::readFile(path, kMaxCertificateFile + 1);
    if (!bytes) return Error::wrap("failed to read " + named, bytes.error());
    if (bytes->size() > kMaxCertificateFile) {
        return Error(named + " is larger than a PKCS#12 (PFX) file holding a certificate is");
    }
    auto opened = platform::crypto::openPkcs12(*bytes, certificatePassword());
    if (!opened) {
        const std::string why = opened.error().message();
        // The cause is recognised by the exact text of the error, so these strings must match
        // those of openPkcs12. Another wording would fall through to the general message below.
        if (why == "not a PKCS#12 file") {
            return Error(named +
                         " is not a PKCS#12 (PFX) file: give the certificate with its "
                         "private key as a .pfx or .p12 file");
        }
        if (why == "the password is wrong") {
            // An unset variable and an empty one both give an empty password, so the environment
            // is asked again to choose the right advice.
            const bool set = platform::getEnv(std::string(kPasswordVariable)).has_value();
            return Error(named + " does not open with the password " +
                         (set ? "in the environment variable " + std::string(kPasswordVariable)
                              : "given: set the environment variable " +
                                    std::string(kPasswordVariable) + " to the file's password"));
        }
        return Error::wrap("failed to open " + named, opened.error());
    }
    if (!opened->hasPrivateKey) {
        return Error(named + " holds no private key: export the certificate with its private key");
    }
    CertificateFile file;
    file.path = path;
    auto facts = readCertificate(opened->certificate);
    if (!facts) return Error::wrap("failed to read the certificate of " + named, facts.error());
    file.subject = facts->subject;
    const std::string certificate = "the certificate " + quote(facts->subject) + " in " + named;
    if (!facts->codeSigning) {
        return Error(certificate +
                     " is not for code signing: its extended key usage does not include it");
    }
    // Together with the next check this accepts notBefore <= now < notAfter.
    if (now >= facts->notAfter) {
        return Error(certificate + " expired on " + utcText(facts->notAfter) +
                     ": sign with its renewal");
    }
    if (now < facts->notBefore) {
        return Error(certificate + " is not valid before " + utcText(facts->notBefore));
    }
    return file;
}

}  // namespace veskalpkg::signing
