/*
 * Wraps OpenSSL's EVP and PKCS#12 calls, and the kernel's getrandom, in functions that return a
 * Result. The three streaming classes share one pattern: create builds a State around an OpenSSL
 * context, update feeds it, and finish takes the last output and frees the context, after which a
 * null context makes further calls return finishedError. The PKCS#12 functions both go through
 * parsePkcs12, which fills a Pkcs12Parts that frees whatever was obtained, on success or failure.
 */
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veskalpkg::platform::crypto {

namespace {

// OpenSSL's reason for the failed operation; its texts name the failing
// function and cause, never the data.
Error opensslError(std::string_view operation) {
    // Takes the oldest queued error, the first thing that went wrong, and drops the rest.
    // OpenSSL's queue belongs to the thread and outlives a call, so leftovers would otherwise be
    // reported as the reason for a later, unrelated failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return Error(std::string(operation) + " failed");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return Error(std::string(operation) + " failed: " + text);
}

const unsigned char* bytes(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

// Chosen for a non-const std::string, to give OpenSSL a buffer to write into; a const string or a
// view takes the read-only overload above. The pointer is good only until the string is resized.
unsigned char* bytes(std::string& data) { return reinterpret_cast<unsigned char*>(data.data()); }

// EVP_EncryptUpdate takes an int length; larger inputs go in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;

Error finishedError() { return Error("cryptographic operation already finished"); }

}  // namespace

Result<std::string> digest(DigestAlgorithm algorithm, std::string_view data) {
    const EVP_MD* md = algorithm == DigestAlgorithm::sha1     ? EVP_sha1()
                       : algorithm == DigestAlgorithm::sha256 ? EVP_sha256()
                       : algorithm == DigestAlgorithm::sha384 ? EVP_sha384()
                                                              : EVP_sha512();
    // OpenSSL writes straight into the string, so it must already have the algorithm's full size:
    // 20 bytes for SHA-1, 32, 48 or 64 for the others.
    std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), bytes(out), &length, md, nullptr) != 1 ||
        length != out.size()) {
        return opensslError("digest");
    }
    return out;
}

namespace {

// The parts of an opened PKCS#12 file, freed on every way out.
struct Pkcs12Parts {
    // Each pointer starts null and OpenSSL's free functions accept null, so the destructor is
    // right however far parsing got. The struct owns all four; code that borrows one must not free
    // it.
    PKCS12* p12 = nullptr;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * others = nullptr;
    ~Pkcs12Parts() {
        PKCS12_free(p12);
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(others, X509_free);
    }
};

Result<void> parsePkcs12(std::string_view file, std::string_view password, Pkcs12Parts& parts) {
    // Files exported by older Windows versions protect their parts with
    // algorithms OpenSSL 3 keeps in its legacy provider; where that cannot be
    // loaded, such a file fails below as unreadable.
    // Loaded once and kept for the process's life.
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly turns off OpenSSL's automatic loading of the default one.
    // Without this line, having loaded "legacy" would leave the ordinary algorithms unavailable to
    // the whole process.
    static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)standard;
    // A legacy provider that could not be loaded leaves errors in the queue; they must not pass
    // for the reason of a failure below.
    ERR_clear_error();
    // d2i_PKCS12 moves `p` past what it decoded, so `p` must end exactly at the end of the file: a
    // valid structure of 900 bytes in a file of 910 is refused.
    const unsigned char* p = bytes(file);
    parts.p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(file.size()));
    if (!parts.p12 || p != bytes(file) + file.size()) {
        ERR_clear_error();
        return Error("not a PKCS#12 file");
    }
    const std::string pass(password);
    // Checking the MAC first is what tells a wrong password from other failures. A file without a
    // MAC skips this, and a password that does not fit can then only show as a PKCS12_parse error.
    if (PKCS12_mac_present(parts.p12) &&
        PKCS12_verify_mac(parts.p12, pass.c_str(), static_cast<int>(pass.size())) != 1) {
        ERR_clear_error();
        return Error("the password is wrong");
    }
    if (PKCS12_parse(parts.p12, pass.c_str(), &parts.key, &parts.certificate, &parts.others) != 1) {
        return opensslError("reading the PKCS#12 file");
    }
    if (parts.key && parts.certificate &&
        X509_check_private_key(parts.certificate, parts.key) != 1) {
        return opensslError("matching the private key with its certificate");
    }
    return {};
}

}  // namespace

Result<Pkcs12Contents> openPkcs12(std::string_view file, std::string_view password) {
    Pkcs12Parts parts;
    TRY(parsePkcs12(file, password, parts));
    Pkcs12Contents contents;
    contents.hasPrivateKey = parts.key != nullptr;
    X509* certificate = parts.certificate;
    // With no key to match, PKCS12_parse sets no certificate of its own and puts them all in
    // `others`. The one taken here is still owned by `parts`.
    if (!certificate && parts.others && sk_X509_num(parts.others) > 0) {
        certificate = sk_X509_value(parts.others, 0);
    }
    if (!certificate) return Error("the PKCS#12 file holds no certificate");
    // A call with a null output only measures the encoding; the second call fills the string.
    // i2d_X509 advances the pointer it is given, hence the separate `out`.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return opensslError("encoding the certificate");
    contents.certificate.resize(static_cast<size_t>(length));
    unsigned char* out = bytes(contents.certificate);
    i2d_X509(certificate, &out);
    return contents;
}

Result<std::string> reprotectPkcs12(std::string_view file, std::string_view password,
                                    std::string_view newPassword) {
    Pkcs12Parts parts;
    TRY(parsePkcs12(file, password, parts));
    // Unlike openPkcs12, a certificate alone is not enough here: the copy has to hold the key as
    // well.
    if (!parts.key || !parts.certificate) return Error("the PKCS#12 file holds no private key");
    const std::string pass(newPassword);
    // OpenSSL 3's defaults: AES-256 for key and certificates, a SHA-256 MAC.
    PKCS12* created = PKCS12_create(pass.c_str(), nullptr, parts.key, parts.certificate,
                                    parts.others, 0, 0, 0, 0, 0);
    if (!created) return opensslError("writing the PKCS#12 file");
    // `created` is not part of `parts`, so both ways out below free it. A failed measurement gives
    // an empty string, and the length test stops before anything is encoded into it.
    const int length = i2d_PKCS12(created, nullptr);
    std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    unsigned char* at = bytes(out);
    if (length <= 0 || i2d_PKCS12(created, &at) != length) {
        PKCS12_free(created);
        return opensslError("encoding the PKCS#12 file");
    }
    PKCS12_free(created);
    return out;
}

Result<std::string> randomBytes(size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
    // getrandom may give fewer bytes than asked for, so each turn asks for the remainder behind
    // what is filled. A count of 0 never enters the loop and gives an empty string.
    while (filled < count) {
        const ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<size_t>(n);
    }
    return out;
}

// --- SHA-256 ---

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving hands over state_ and leaves the source with a null pointer, which update and finish
// would dereference; only the destination may be used afterwards. The same holds for the other two
// classes.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    state->ctx = EVP_MD_CTX_new();
    if (!state->ctx || EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) != 1) {
        return opensslError("SHA-256 initialisation");
    }
    return Sha256(std::move(state));
}

Result<void> Sha256::update(std::string_view data) {
    if (!state_->ctx) return finishedError();
    if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
        return opensslError("SHA-256");
    }
    return {};
}

Result<std::string> Sha256::finish() {
    if (!state_->ctx) return finishedError();
    std::string digest(kSha256Size, '\0');
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(state_->ctx, bytes(digest), &length);
    // The context goes whether or not the final step worked, so a failed finish cannot be repeated
    // either. The null pointer marks the object as finished and keeps ~State from freeing the
    // context twice.
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
    if (ok != 1 || length != kSha256Size) return opensslError("SHA-256");
    return digest;
}

// --- HMAC-SHA256 ---

struct HmacSha256::State {
    // The fetched algorithm and the context made from it are separate references, each needing its
    // own free. finish releases only the context; `mac` stays until the State is destroyed.
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~State() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

Result<HmacSha256> HmacSha256::create(std::string_view key) {
    auto state = std::make_unique<State>();
    state->mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (state->mac) state->ctx = EVP_MAC_CTX_new(state->mac);
    // A failed fetch leaves ctx null too, so this one test covers both steps.
    if (!state->ctx) return opensslError("HMAC-SHA256 initialisation");
    // A writable array because the parameter constructor takes a char*; the length 0 passed with
    // it makes OpenSSL measure the string itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(state->ctx, bytes(key), key.size(), params) != 1) {
        return opensslError("HMAC-SHA256 initialisation");
    }
    return HmacSha256(std::move(state));
}

Result<void> HmacSha256::update(std::string_view data) {
    if (!state_->ctx) return finishedError();
    if (EVP_MAC_update(state_->ctx, bytes(data), data.size()) != 1) {
        return opensslError("HMAC-SHA256");
    }
    return {};
}

Result<std::string> HmacSha256::finish() {
    if (!state_->ctx) return finishedError();
    std::string mac(kSha256Size, '\0');
    size_t length = 0;
    const int ok = EVP_MAC_final(state_->ctx, bytes(mac), &length, mac.size());
    EVP_MAC_CTX_free(state_->ctx);
    state_->ctx = nullptr;
    if (ok != 1 || length != kSha256Size) return opensslError("HMAC-SHA256");
    return mac;
}

// --- AES-256-CBC ---

struct Aes256CbcEncryptor::State {
    EVP_CIPHER_CTX* ctx = nullptr;
    ~State() { EVP_CIPHER_CTX_free(ctx); }
};

Aes256CbcEncryptor::Aes256CbcEncryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256CbcEncryptor::Aes256CbcEncryptor(Aes256CbcEncryptor&&) noexcept = default;
Aes256CbcEncryptor::~Aes256CbcEncryptor() = default;

Result<Aes256CbcEncryptor> Aes256CbcEncryptor::create(std::string_view key, std::string_view iv) {
    // EVP_EncryptInit_ex takes no lengths and simply reads 32 and 16 bytes, so shorter input would
    // be read past its end.
    if (key.size() != kAes256KeySize || iv.size() != kAesBlockSize) {
        return Error("AES-256-CBC initialisation failed: wrong key or IV length");
    }
    auto state = std::make_unique<State>();
    state->ctx = EVP_CIPHER_CTX_new();
    // Padding is on by default: PKCS#7.
    if (!state->ctx ||
        EVP_EncryptInit_ex(state->ctx, EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv)) != 1) {
        return opensslError("AES-256-CBC initialisation");
    }
    return Aes256CbcEncryptor(std::move(state));
}

Result<void> Aes256CbcEncryptor::update(std::string_view plaintext, std::string& out) {
    if (!state_->ctx) return finishedError();
    while (!plaintext.empty()) {
        const size_t n = std::min(plaintext.size(), kMaxPiece);
        const size_t start = out.size();
        // The context may hold up to 15 bytes from earlier calls, so output can exceed this
        // piece's input; one spare block covers that. With 20 bytes as first input, room is made
        // for 36, 16 are written and 4 wait in the context.
        out.resize(start + n + kAesBlockSize);
        int written = 0;
        if (EVP_EncryptUpdate(state_->ctx, bytes(out) + start, &written, bytes(plaintext),
                              static_cast<int>(n)) != 1) {
            // Puts `out` back to its length before this piece; ciphertext from earlier pieces
            // stays.
            out.resize(start);
            return opensslError("AES-256-CBC encryption");
        }
        out.resize(start + static_cast<size_t>(written));
        plaintext.remove_prefix(n);
    }
    return {};
}

Result<void> Aes256CbcEncryptor::finish(std::string& out) {
    if (!state_->ctx) return finishedError();
    const size_t start = out.size();
    // Padding always adds 1 to 16 bytes, so exactly one block comes out: 4 waiting bytes get 12 of
    // padding, and none waiting gives a block of padding alone.
    out.resize(start + kAesBlockSize);
    int written = 0;
    const int ok = EVP_EncryptFinal_ex(state_->ctx, bytes(out) + start, &written);
    EVP_CIPHER_CTX_free(state_->ctx);
    state_->ctx = nullptr;
    if (ok != 1) {
        out.resize(start);
        return opensslError("AES-256-CBC encryption");
    }
    out.resize(start + static_cast<size_t>(written));
    return {};
}

}  // namespace veskalpkg::platform::crypto
