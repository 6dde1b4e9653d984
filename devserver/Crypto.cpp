/*
 * Wraps OpenSSL libcrypto for the server: random hex ids and token digests, PBKDF2-HMAC-SHA256
 * password records as "scheme$iterations$salt$hash", hex keys and IVs, and the AES-256-GCM opening
 * of sealed blobs. hashPassword and verifyPassword share pbkdf2 and the fixed salt and hash
 * lengths, so every record the one writes the other can read. A failure of OpenSSL itself throws
 * std::runtime_error; bad input (a malformed record, wrong hex, a tag that does not match) gives
 * false or nothing instead.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <vector>

namespace devserver::crypto {

namespace {

// The tag leads each sealed blob; the hash length is the SHA-256 output size.
constexpr std::size_t tagLength = 16;
constexpr std::size_t saltLength = 16;
constexpr std::size_t hashLength = 32;
constexpr std::string_view hashScheme = "pbkdf2-sha256";

// High nibble first: byte 0xA5 gives "a5", so the output is twice the input length.
std::string toHex(const unsigned char* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Uppercase and every other character give -1, which fromHex turns into a refusal.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Lowercase hex only: the client always sends lowercase, so anything else is a fault.
bool fromHex(std::string_view hex, unsigned char* out, std::size_t size)
{
    // The length must be exactly twice the byte count: a 32-byte key needs 64 characters, and "A5"
    // fails on its first digit.
    if (hex.size() != size * 2)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// Sizes are narrowed to int for the OpenSSL call; the result is always 32 bytes.
std::vector<unsigned char> pbkdf2(std::string_view password, const unsigned char* salt,
                                  std::size_t saltSize, int iterations)
{
    std::vector<unsigned char> out(hashLength);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                          static_cast<int>(saltSize), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data())
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// Lets unique_ptr free the cipher context on every exit, the throws included.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

// Gives 2 × count characters: randomHex(16) yields the 32 lowercase hex characters that
// BlobStore::isValidId accepts.
std::string randomHex(std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("the random generator failed");
    return toHex(bytes.data(), bytes.size());
}

std::string sha256Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(digest, size);
}

// A fresh salt each call, so one password hashed twice gives two different records; with 100000
// iterations the record reads "pbkdf2-sha256$100000$" followed by 32 salt and 64 hash hex
// characters.
std::string hashPassword(std::string_view password, int iterations)
{
    unsigned char salt[saltLength];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("the random generator failed");
    const auto hash = pbkdf2(password, salt, sizeof salt, iterations);
    return std::string(hashScheme) + '$' + std::to_string(iterations) + '$'
        + toHex(salt, sizeof salt) + '$' + toHex(hash.data(), hash.size());
}

bool verifyPassword(std::string_view password, std::string_view record)
{
    // scheme $ iterations $ salt $ hash
    std::string_view parts[4];
    // Splits at the first three '$'; whatever follows is the hash, so an extra '$' there fails the
    // hex parse.
    for (int i = 0; i < 3; ++i) {
        const auto dollar = record.find('$');
        if (dollar == std::string_view::npos)
            return false;
        parts[i] = record.substr(0, dollar);
        record.remove_prefix(dollar + 1);
    }
    parts[3] = record;
    if (parts[0] != hashScheme)
        return false;
    int iterations = 0;
    // The whole field must be digits: "", "12x" and "+5" fail to parse; "-5" and "0" parse but
    // fail the iterations < 1 test.
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(),
                                              iterations);
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1)
        return false;
    unsigned char salt[saltLength];
    unsigned char expected[hashLength];
    if (!fromHex(parts[2], salt, sizeof salt) || !fromHex(parts[3], expected, sizeof expected))
        return false;
    // The record's own iteration count is used, so a record stays verifiable after the work factor
    // of new hashes changes.
    const auto actual = pbkdf2(password, salt, sizeof salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    return CRYPTO_memcmp(actual.data(), expected, hashLength) == 0;
}

std::optional<Bytes<32>> keyFromHex(std::string_view hex)
{
    Bytes<32> key{};
    if (!fromHex(hex, key.data(), key.size()))
        return std::nullopt;
    return key;
}

std::optional<Bytes<16>> ivFromHex(std::string_view hex)
{
    Bytes<16> iv{};
    if (!fromHex(hex, iv.data(), iv.size()))
        return std::nullopt;
    return iv;
}

std::optional<std::string> openSealed(std::string_view blob, const Bytes<32>& key,
                                      const Bytes<16>& iv)
{
    // A blob of exactly 16 bytes has empty ciphertext; its tag is still checked.
    if (blob.size() < tagLength)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context)
        throw std::runtime_error("cannot allocate a cipher context");
    // The IV is 16 bytes, not GCM's default 12: its length is set before key and IV.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()),
                               nullptr)
            != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data()) != 1)
        throw std::runtime_error("cannot set up AES-256-GCM");

    std::string_view tag = blob.substr(0, tagLength);
    std::string_view ciphertext = blob.substr(tagLength);
    // GCM adds no padding, so the plaintext is exactly as long as the ciphertext.
    std::string plaintext(ciphertext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
    // EVP lengths are int: feed large documents in pieces.
    constexpr std::size_t piece = 1 << 24;
    for (std::size_t done = 0; done < ciphertext.size(); done += piece) {
        const int length = static_cast<int>(std::min(piece, ciphertext.size() - done));
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), out + done, &written, in + done, length) != 1)
            throw std::runtime_error("AES-256-GCM decryption failed");
    }
    // The expected tag is set after the data and before the final step, which compares it;
    // EVP_CIPHER_CTX_ctrl takes a non-const pointer.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength),
                            const_cast<char*>(tag.data()))
        != 1)
        throw std::runtime_error("cannot set the GCM tag");
    int finalLength = 0;
    // A failure here means the tag does not match: the decrypted bytes are wiped and nothing is
    // returned, so unauthenticated plaintext never reaches the caller.
    if (EVP_DecryptFinal_ex(context.get(), out + plaintext.size(), &finalLength) != 1) {
        wipe(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

void wipe(void* data, std::size_t size)
{
    // OPENSSL_cleanse performs the overwrite even where a plain memset to memory about to be freed
    // could be optimised away.
    OPENSSL_cleanse(data, size);
}

} // namespace devserver::crypto
