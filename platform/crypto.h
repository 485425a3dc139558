#pragma once

// The cryptography the packager needs, from the platform's own libraries:
// Windows CNG (bcrypt.dll, a system DLL) in crypto_win32.cpp, OpenSSL's
// libcrypto and the kernel's random source in crypto_posix.cpp. Bytes travel as
// std::string like every other binary data of the tree.
//
// Errors name the operation only: no key, data or digest ever reaches a message.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace veskalpkg::platform::crypto {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAes256KeySize = 32;

// The digests signatures name. SHA-1 is only read: legacy time stamps use it.
enum class DigestAlgorithm { sha1, sha256, sha384, sha512 };

// The digest of data given in one piece (a script's text, a signature value).
Result<std::string> digest(DigestAlgorithm algorithm, std::string_view data);

// What a PKCS#12 (PFX) file holds: the certificate that goes with its private
// key (the first one when there is no key) and whether the key came with it.
struct Pkcs12Contents {
    std::string certificate;  // DER
    bool hasPrivateKey = false;
};

// Opens a PKCS#12 file's bytes with its password. The errors say which: "not a
// PKCS#12 file", "the password is wrong", or what else failed; neither the
// password nor the key ever reaches one.
Result<Pkcs12Contents> openPkcs12(std::string_view file, std::string_view password);

// The key and certificates of a PKCS#12 file, as a new one protected by
// `newPassword`. Only where the package is signed by `dotnet nuget sign` (not
// on Windows, which signs through NuGet's client): that tool takes its password
// only as an argument, so it is given a copy under a password of its own.
Result<std::string> reprotectPkcs12(std::string_view file, std::string_view password,
                                    std::string_view newPassword);

// `count` bytes from the operating system's secure random source.
Result<std::string> randomBytes(size_t count);

// SHA-256 over data given in pieces.
class Sha256 {
  public:
    static Result<Sha256> create();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) = delete;
    ~Sha256();
    Result<void> update(std::string_view data);
    // The 32-byte digest; the object takes no more data afterwards.
    Result<std::string> finish();

  private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// HMAC-SHA256 over data given in pieces.
class HmacSha256 {
  public:
    static Result<HmacSha256> create(std::string_view key);
    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) = delete;
    ~HmacSha256();
    Result<void> update(std::string_view data);
    // The 32-byte MAC; the object takes no more data afterwards.
    Result<std::string> finish();

  private:
    struct State;
    explicit HmacSha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// AES-256 in CBC mode with PKCS#7 padding, encrypting a stream given in pieces
// of any size: each update returns the ciphertext of the whole blocks complete
// so far, finish the padded last block.
class Aes256CbcEncryptor {
  public:
    // `key` is 32 bytes, `iv` 16.
    static Result<Aes256CbcEncryptor> create(std::string_view key, std::string_view iv);
    Aes256CbcEncryptor(Aes256CbcEncryptor&&) noexcept;
    Aes256CbcEncryptor& operator=(Aes256CbcEncryptor&&) = delete;
    ~Aes256CbcEncryptor();
    // Appends the ciphertext now complete to `out`.
    Result<void> update(std::string_view plaintext, std::string& out);
    // Appends the last, padded block to `out`; the object takes no more data afterwards.
    Result<void> finish(std::string& out);

  private:
    struct State;
    explicit Aes256CbcEncryptor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace veskalpkg::platform::crypto
