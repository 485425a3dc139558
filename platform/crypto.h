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
