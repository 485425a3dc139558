#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veskalpkg::platform::crypto {

namespace {

// OpenSSL's reason for the failed operation; its texts name the failing
// function and cause, never the data.
Error opensslError(std::string_view operation) {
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

unsigned char* bytes(std::string& data) { return reinterpret_cast<unsigned char*>(data.data()); }

// EVP_EncryptUpdate takes an int length; larger inputs go in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;

Error finishedError() { return Error("cryptographic operation already finished"); }

}  // namespace

Result<std::string> randomBytes(size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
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
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
    if (ok != 1 || length != kSha256Size) return opensslError("SHA-256");
    return digest;
}

// --- HMAC-SHA256 ---

struct HmacSha256::State {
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
    if (!state->ctx) return opensslError("HMAC-SHA256 initialisation");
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
        out.resize(start + n + kAesBlockSize);
        int written = 0;
        if (EVP_EncryptUpdate(state_->ctx, bytes(out) + start, &written, bytes(plaintext),
                              static_cast<int>(n)) != 1) {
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
