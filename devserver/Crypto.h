#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The server's cryptography, all on OpenSSL 3 libcrypto: random identifiers, salted
// password hashes, token digests and the opening of an uploaded sealed document.
// Stateless; every function may run on any thread.
namespace devserver::crypto {

// count bytes from RAND_bytes as lowercase hex; throws std::runtime_error when the
// generator fails.
std::string randomHex(std::size_t count);

// SHA-256 of the text, lowercase hex.
std::string sha256Hex(std::string_view text);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", salt of 16 random bytes.
std::string hashPassword(std::string_view password, int iterations);
// Recomputes the hash with the record's salt and iterations and compares in constant
// time. A malformed record never verifies.
bool verifyPassword(std::string_view password, std::string_view record);

// A key or IV exactly as the client sends it: lowercase hex of a fixed length.
template <std::size_t N> using Bytes = std::array<unsigned char, N>;
std::optional<Bytes<32>> keyFromHex(std::string_view hex);
std::optional<Bytes<16>> ivFromHex(std::string_view hex);

// Opens a sealed document: the first 16 bytes are the GCM tag, the rest the AES-256-GCM
// ciphertext under key and the 16-byte IV, with no additional data. Gives nothing when
// the blob is shorter than a tag or the tag does not match.
std::optional<std::string> openSealed(std::string_view blob, const Bytes<32>& key,
                                      const Bytes<16>& iv);

// Overwrites the bytes so that they do not linger in freed memory.
void wipe(void* data, std::size_t size);

} // namespace devserver::crypto
