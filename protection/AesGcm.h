#pragma once

#include "core/Error.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>

// A failure reported by the cipher library, with the library's own description.
class CipherError : public Error {
public:
    using Error::Error;
};

// AES-256-GCM encryption with a 16-byte IV and no additional data, over the system's
// OpenSSL. Stateless; any thread.
namespace AesGcm {

inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t ivLength = 16;
inline constexpr std::size_t tagLength = 16;

using Tag = std::array<std::byte, tagLength>;

// One encryption fed in pieces: update with each piece in turn, then finish for the tag.
class Encryptor {
public:
    // Throws CipherError.
    Encryptor(std::span<const std::byte, keyLength> key, std::span<const std::byte, ivLength> iv);
    ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Encrypts the piece into output, which must hold as many bytes (it may be the piece
    // itself). Throws CipherError.
    void update(std::span<const std::byte> piece, std::byte* output);
    // The authentication tag, after the last piece. Throws CipherError.
    Tag finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Encrypts plaintext into ciphertext (which must hold as many bytes; the two may be the
// same buffer) and returns the authentication tag. Throws CipherError.
Tag encrypt(std::span<const std::byte, keyLength> key, std::span<const std::byte, ivLength> iv,
            std::span<const std::byte> plaintext, std::byte* ciphertext);

} // namespace AesGcm
