/*
 * Computes digests, HMACs, AES-256-CBC ciphertext and random bytes through Windows CNG, and takes
 * the certificate out of a PKCS#12 file through CryptoAPI. digest opens and releases its handles
 * within one call. The incremental classes keep theirs in a State: create opens it, update feeds
 * it any number of times, and finish gives the last output and destroys the hash or key handle. A
 * null handle therefore marks a finished object, and later calls on it return an error. A failed
 * CNG call comes back as an Error holding its status code.
 */
#include "platform/crypto.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>

namespace veskalpkg::platform::crypto {

namespace {

// CNG reports NTSTATUS codes; the code is all a message carries, never the data.
Error cngError(std::string_view operation, NTSTATUS status) {
    // The cast to unsigned keeps a negative status at eight digits: -1073741811 prints as
    // 0xC000000D. That takes 11 characters with the terminator, so 16 are enough.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return Error(std::string(operation) + " failed: status " + code);
}

// CNG declares even its input buffers non-const, hence the const_cast. The same helper also passes
// output buffers; those must be non-const strings already resized to their full length, because a
// later resize may move the storage.
PUCHAR bytes(std::string_view data) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
}

// The CNG calls take ULONG lengths; larger inputs go in pieces (a whole number
// of AES blocks).
constexpr size_t kMaxPiece = size_t{1} << 30;

Error finishedError() { return Error("cryptographic operation already finished"); }

// An algorithm provider, closed on every way out.
class Provider {
  public:
    Provider() = default;
    ~Provider() {
        if (h_) BCryptCloseAlgorithmProvider(h_, 0);
    }
    // A copy would close the same handle a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    // Call once per object: a second open would overwrite the handle the destructor has to close.
    NTSTATUS open(LPCWSTR algorithm, ULONG flags) {
        return BCryptOpenAlgorithmProvider(&h_, algorithm, nullptr, flags);
    }
    BCRYPT_ALG_HANDLE get() const { return h_; }

  private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
};

// A hash or HMAC object with its provider, shared by both classes below.
struct HashObject {
    Provider provider;
    // Null until open succeeds and again after finish; update and finish refuse to work on null.
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The destructor body runs before the members are destroyed, so the hash goes first and its
    // provider is closed after it.
    ~HashObject() {
        if (hash) BCryptDestroyHash(hash);
    }

    // The HMAC flag belongs to the provider and must be set for BCryptCreateHash to accept a key.
    // A plain hash passes a null secret, so its key must be empty to give the matching length 0.
    Result<void> open(std::string_view operation, std::string_view key, bool hmac) {
        if (NTSTATUS s =
                provider.open(BCRYPT_SHA256_ALGORITHM, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
            !BCRYPT_SUCCESS(s)) {
            return cngError(std::string(operation) + " initialisation", s);
        }
        if (NTSTATUS s =
                BCryptCreateHash(provider.get(), &hash, nullptr, 0, hmac ? bytes(key) : nullptr,
                                 static_cast<ULONG>(key.size()), 0);
            !BCRYPT_SUCCESS(s)) {
            // Leaves nothing for the destructor to destroy after a failed creation.
            hash = nullptr;
            return cngError(std::string(operation) + " initialisation", s);
        }
        return {};
    }

    Result<void> update(std::string_view operation, std::string_view data) {
        if (!hash) return finishedError();
        while (!data.empty()) {
            // For example, 2.5 GiB is hashed as pieces of 1, 1 and 0.5 GiB; the digest does not
            // depend on where the pieces are cut.
            const size_t n = std::min(data.size(), kMaxPiece);
            if (NTSTATUS s = BCryptHashData(hash, bytes(data), static_cast<ULONG>(n), 0);
                !BCRYPT_SUCCESS(s)) {
                return cngError(operation, s);
            }
            data.remove_prefix(n);
        }
        return {};
    }

    Result<std::string> finish(std::string_view operation) {
        if (!hash) return finishedError();
        std::string digest(kSha256Size, '\0');
        const NTSTATUS s = BCryptFinishHash(hash, bytes(digest), kSha256Size, 0);
        // A CNG hash created without the reusable flag cannot take more data once finished, so it
        // is destroyed whether or not finishing succeeded.
        BCryptDestroyHash(hash);
        hash = nullptr;
        if (!BCRYPT_SUCCESS(s)) return cngError(operation, s);
        return digest;
    }
};

}  // namespace

Result<std::string> digest(DigestAlgorithm algorithm, std::string_view data) {
    const LPCWSTR name = algorithm == DigestAlgorithm::sha1     ? BCRYPT_SHA1_ALGORITHM
                         : algorithm == DigestAlgorithm::sha256 ? BCRYPT_SHA256_ALGORITHM
                         : algorithm == DigestAlgorithm::sha384 ? BCRYPT_SHA384_ALGORITHM
                                                                : BCRYPT_SHA512_ALGORITHM;
    // Keep these sizes in step with the names above: BCryptFinishHash wants exactly the digest
    // length of the algorithm. In both selections the last branch takes every value not listed
    // before it.
    const size_t size = algorithm == DigestAlgorithm::sha1     ? 20
                        : algorithm == DigestAlgorithm::sha256 ? 32
                        : algorithm == DigestAlgorithm::sha384 ? 48
                                                               : 64;
    Provider provider;
    if (NTSTATUS s = provider.open(name, 0); !BCRYPT_SUCCESS(s)) {
        return cngError("digest initialisation", s);
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (NTSTATUS s = BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0);
        !BCRYPT_SUCCESS(s)) {
        return cngError("digest initialisation", s);
    }
    std::string out(size, '\0');
    // Zero counts as success, so empty data skips the loop and still reaches BCryptFinishHash,
    // which gives the digest of no bytes. The first failure ends the loop and skips the finish,
    // but not the destruction of the hash.
    NTSTATUS s = 0;
    for (std::string_view rest = data; BCRYPT_SUCCESS(s) && !rest.empty();) {
        const size_t n = std::min(rest.size(), kMaxPiece);
        s = BCryptHashData(hash, bytes(rest), static_cast<ULONG>(n), 0);
        rest.remove_prefix(n);
    }
    if (BCRYPT_SUCCESS(s)) s = BCryptFinishHash(hash, bytes(out), static_cast<ULONG>(size), 0);
    BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(s)) return cngError("digest", s);
    return out;
}

namespace {

// Converts in two passes, the first only to learn the length. The byte count is passed explicitly,
// so no terminator is counted: a password of 3 bytes holding one ASCII letter and one two-byte
// letter gives 2 wide characters. Empty input returns early because MultiByteToWideChar rejects a
// length of 0.
std::wstring widePassword(std::string_view password) {
    std::wstring out;
    if (password.empty()) return out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, password.data(),
                                      static_cast<int>(password.size()), nullptr, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, password.data(), static_cast<int>(password.size()),
                            out.data(), n);
    }
    return out;
}

// Whether the certificate came with its private key: the import records the
// key on the certificate it belongs to.
bool holdsKey(PCCERT_CONTEXT certificate) {
    for (const DWORD property : {static_cast<DWORD>(CERT_KEY_PROV_INFO_PROP_ID),
                                 static_cast<DWORD>(CERT_NCRYPT_KEY_HANDLE_PROP_ID),
                                 static_cast<DWORD>(CERT_KEY_CONTEXT_PROP_ID)}) {
        DWORD size = 0;
        // With a null buffer the call only reports whether the property is there; the key itself
        // is not fetched.
        if (CertGetCertificateContextProperty(certificate, property, nullptr, &size)) return true;
    }
    return false;
}

}  // namespace

Result<Pkcs12Contents> openPkcs12(std::string_view file, std::string_view password) {
    // The blob points into `file` without copying it.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(file.size()), bytes(file)};
    if (!PFXIsPFXBlob(&blob)) return Error("not a PKCS#12 file");
    std::wstring wide = widePassword(password);
    // An empty password may have been exported as none at all. The key is held
    // in memory only while the store is open: nothing reaches the user's key
    // containers. Windows tells a wrong password by PFXVerifyPassword; where
    // that cannot tell (Wine answers no to all), the import decides.
    HCERTSTORE store = PFXImportCertStore(&blob, wide.c_str(), PKCS12_NO_PERSIST_KEY);
    // Only an empty password gets this second try; a non-empty one is never replaced by none.
    if (!store && wide.empty()) store = PFXImportCertStore(&blob, nullptr, PKCS12_NO_PERSIST_KEY);
    const bool passwordRight = store || PFXVerifyPassword(&blob, wide.c_str(), 0);
    // Must follow the last use of `wide`, and stands before the returns below so that each of them
    // leaves with the password wiped.
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    if (!passwordRight) return Error("the password is wrong");
    if (!store) return Error("reading the PKCS#12 file failed: " + std::to_string(GetLastError()));
    Pkcs12Contents contents;
    // Each enumeration call frees the context passed to it, so the loop frees one itself only when
    // it breaks off early.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
        const std::string der(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
        // The first certificate is only a fallback. If a CA certificate comes first and the one
        // with the key second, the second replaces it and ends the search.
        if (contents.certificate.empty()) contents.certificate = der;
        if (holdsKey(c)) {
            contents.certificate = der;
            contents.hasPrivateKey = true;
            CertFreeCertificateContext(c);
            break;
        }
    }
    CertCloseStore(store, 0);
    if (contents.certificate.empty()) return Error("the PKCS#12 file holds no certificate");
    return contents;
}

// Ignores its arguments and always fails, so callers on Windows must not depend on a copy.
Result<std::string> reprotectPkcs12(std::string_view, std::string_view, std::string_view) {
    return Error("a PKCS#12 file is copied only where dotnet signs the package, never on Windows");
}

Result<std::string> randomBytes(size_t count) {
    std::string out(count, '\0');
    for (size_t filled = 0; filled < count;) {
        const size_t n = std::min(count - filled, kMaxPiece);
        // A null provider is accepted only together with the system-preferred flag. A count of 0
        // never gets here and gives an empty string.
        if (NTSTATUS s = BCryptGenRandom(nullptr, bytes(out) + filled, static_cast<ULONG>(n),
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            !BCRYPT_SUCCESS(s)) {
            return cngError("BCryptGenRandom", s);
        }
        filled += n;
    }
    return out;
}

// --- SHA-256 ---

struct Sha256::State : HashObject {};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
// Defined after State because unique_ptr can destroy only a complete type.
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    // On failure the unique_ptr releases whatever open had already acquired.
    if (auto r = state->open("SHA-256", {}, false); !r) return r.error();
    return Sha256(std::move(state));
}

Result<void> Sha256::update(std::string_view data) { return state_->update("SHA-256", data); }

Result<std::string> Sha256::finish() { return state_->finish("SHA-256"); }

// --- HMAC-SHA256 ---

struct HmacSha256::State : HashObject {};

HmacSha256::HmacSha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

Result<HmacSha256> HmacSha256::create(std::string_view key) {
    auto state = std::make_unique<State>();
    if (auto r = state->open("HMAC-SHA256", key, true); !r) return r.error();
    return HmacSha256(std::move(state));
}

Result<void> HmacSha256::update(std::string_view data) {
    return state_->update("HMAC-SHA256", data);
}

Result<std::string> HmacSha256::finish() { return state_->finish("HMAC-SHA256"); }

// --- AES-256-CBC ---

// CNG encrypts whole blocks; the tail of an update waits in `pending` for the
// next one. Each call is given the chaining value explicitly: the last
// ciphertext block so far, kept in `iv`.
struct Aes256CbcEncryptor::State {
    Provider provider;
    // Null once finish has run, which is how update and finish recognise a finished encryptor.
    BCRYPT_KEY_HANDLE key = nullptr;
    std::string iv;
    std::string pending;
    ~State() {
        if (key) BCryptDestroyKey(key);
    }

    // Appends the ciphertext of `plaintext` to `out`. Without the padding flag the length must be
    // a multiple of the block size. `plaintext` must not view `out`, whose storage the resize may
    // move.
    Result<void> encrypt(std::string_view plaintext, std::string& out, ULONG flags) {
        const size_t start = out.size();
        // Padding adds at most one block, so this is always enough room; the resize after the call
        // cuts it to what was written.
        out.resize(start + plaintext.size() + kAesBlockSize);
        ULONG written = 0;
        const NTSTATUS s =
            BCryptEncrypt(key, bytes(plaintext), static_cast<ULONG>(plaintext.size()), nullptr,
                          bytes(iv), static_cast<ULONG>(iv.size()), bytes(out) + start,
                          static_cast<ULONG>(plaintext.size() + kAesBlockSize), &written, flags);
        if (!BCRYPT_SUCCESS(s)) {
            // A failed call adds nothing to `out`.
            out.resize(start);
            return cngError("AES-256-CBC encryption", s);
        }
        out.resize(start + written);
        if (written >= kAesBlockSize) iv.assign(out, out.size() - kAesBlockSize, kAesBlockSize);
        return {};
    }
};

Aes256CbcEncryptor::Aes256CbcEncryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256CbcEncryptor::Aes256CbcEncryptor(Aes256CbcEncryptor&&) noexcept = default;
Aes256CbcEncryptor::~Aes256CbcEncryptor() = default;

Result<Aes256CbcEncryptor> Aes256CbcEncryptor::create(std::string_view key, std::string_view iv) {
    if (key.size() != kAes256KeySize || iv.size() != kAesBlockSize) {
        return Error("AES-256-CBC initialisation failed: wrong key or IV length");
    }
    auto state = std::make_unique<State>();
    if (NTSTATUS s = state->provider.open(BCRYPT_AES_ALGORITHM, 0); !BCRYPT_SUCCESS(s)) {
        return cngError("AES-256-CBC initialisation", s);
    }
    // The mode is set before the key is generated, because a key takes over its provider's
    // properties at that moment. sizeof on the literal counts the terminator too: 16 wide
    // characters, 32 bytes.
    if (NTSTATUS s =
            BCryptSetProperty(state->provider.get(), BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0);
        !BCRYPT_SUCCESS(s)) {
        return cngError("AES-256-CBC initialisation", s);
    }
    if (NTSTATUS s = BCryptGenerateSymmetricKey(state->provider.get(), &state->key, nullptr, 0,
                                                bytes(key), static_cast<ULONG>(key.size()), 0);
        !BCRYPT_SUCCESS(s)) {
        state->key = nullptr;
        return cngError("AES-256-CBC initialisation", s);
    }
    state->iv.assign(iv);
    return Aes256CbcEncryptor(std::move(state));
}

// Output may lag behind input. With nothing pending, 20 bytes encrypt 16 and leave 4; 30 more give
// 12 to complete that block, 16 are encrypted directly and 2 wait.
Result<void> Aes256CbcEncryptor::update(std::string_view plaintext, std::string& out) {
    State& st = *state_;
    if (!st.key) return finishedError();
    if (!st.pending.empty()) {
        const size_t take = std::min(plaintext.size(), kAesBlockSize - st.pending.size());
        st.pending.append(plaintext.substr(0, take));
        plaintext.remove_prefix(take);
        if (st.pending.size() < kAesBlockSize) return {};
        if (auto r = st.encrypt(st.pending, out, 0); !r) return r;
        st.pending.clear();
    }
    while (plaintext.size() >= kAesBlockSize) {
        // Rounds down to whole blocks: 50 bytes give 48, and the other 2 end up in `pending`.
        const size_t n = std::min(plaintext.size(), kMaxPiece) / kAesBlockSize * kAesBlockSize;
        if (auto r = st.encrypt(plaintext.substr(0, n), out, 0); !r) return r;
        plaintext.remove_prefix(n);
    }
    st.pending.assign(plaintext);
    return {};
}

// Must be called even when nothing is pending: the padding then forms a whole block of its own,
// while 2 pending bytes get 14 of padding. The key is destroyed even if encryption fails, so
// finish cannot be retried.
Result<void> Aes256CbcEncryptor::finish(std::string& out) {
    State& st = *state_;
    if (!st.key) return finishedError();
    // The padded last block: 1 to 16 bytes of padding after what is pending.
    Result<void> r = st.encrypt(st.pending, out, BCRYPT_BLOCK_PADDING);
    BCryptDestroyKey(st.key);
    st.key = nullptr;
    st.pending.clear();
    return r;
}

}  // namespace veskalpkg::platform::crypto
