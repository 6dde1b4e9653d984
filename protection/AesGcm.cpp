/*
 * Wraps OpenSSL's EVP interface for AES-256-GCM with a 16-byte IV: makeContext prepares a context,
 * Encryptor owns it behind a private Context and feeds pieces through encryptPiece, and finish
 * closes the stream and reads the tag. Every OpenSSL status goes through check, which turns
 * anything but 1 into a CipherError that carries the library's oldest queued error text. The
 * one-shot encrypt is an Encryptor given the whole plaintext in a single update, so calls run in
 * the order constructor, updates, finish.
 */
#include "protection/AesGcm.h"

#include <QString>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using EvpContext = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

[[noreturn]] void throwCipherError()
{
    // Takes the oldest queued error and clears the rest, so a later failure does not report a
    // stale one; with an empty queue a fixed text is used instead.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    else
        qstrncpy(text, "AES-256-GCM failure", sizeof text);
    throw CipherError(QString::fromUtf8(text));
}

void check(int status)
{
    if (status != 1)
        throwCipherError();
}

auto* bytes(const std::byte* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

auto* bytes(std::byte* data)
{
    return reinterpret_cast<unsigned char*>(data);
}

// Sets up a context for AES-256-GCM. The IV length must be changed from its default of
// 12 after choosing the cipher and before giving the key and IV.
EvpContext makeContext(std::span<const std::byte, AesGcm::keyLength> key,
                    std::span<const std::byte, AesGcm::ivLength> iv)
{
    EvpContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throwCipherError();
    check(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr));
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(AesGcm::ivLength),
                              nullptr));
    check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key.data()), bytes(iv.data())));
    return context;
}

// EVP takes int lengths: longer inputs go in pieces.
void encryptPiece(EVP_CIPHER_CTX* context, std::span<const std::byte> input, std::byte* output)
{
    // Pieces of 2^30 bytes fit in an int: a 3 GiB input, for example, goes in as three calls.
    constexpr std::size_t largestPiece = std::size_t(1) << 30;
    std::size_t done = 0;
    while (done < input.size()) {
        const std::size_t piece = std::min(largestPiece, input.size() - done);
        int written = 0;
        check(EVP_EncryptUpdate(context, bytes(output + done), &written, bytes(input.data() + done),
                               int(piece)));
        // The offset grows by what the cipher wrote, which moves output and input forward
        // together.
        done += std::size_t(written);
    }
}

} // namespace

namespace AesGcm {

struct Encryptor::Context {
    EvpContext evp;
};

Encryptor::Encryptor(std::span<const std::byte, keyLength> key,
                     std::span<const std::byte, ivLength> iv)
    : m_context(new Context{makeContext(key, iv)})
{
}

Encryptor::~Encryptor() = default;

void Encryptor::update(std::span<const std::byte> piece, std::byte* output)
{
    encryptPiece(m_context->evp.get(), piece, output);
}

Tag Encryptor::finish()
{
    int written = 0;
    unsigned char rest[EVP_MAX_BLOCK_LENGTH];
    check(EVP_EncryptFinal_ex(m_context->evp.get(), rest, &written)); // GCM writes nothing here
    Tag tag{};
    // The tag can only be read after EncryptFinal has run, so these two steps keep this order.
    check(EVP_CIPHER_CTX_ctrl(m_context->evp.get(), EVP_CTRL_GCM_GET_TAG, int(tagLength),
                              tag.data()));
    return tag;
}

Tag encrypt(std::span<const std::byte, keyLength> key, std::span<const std::byte, ivLength> iv,
            std::span<const std::byte> plaintext, std::byte* ciphertext)
{
    Encryptor encryptor(key, iv);
    encryptor.update(plaintext, ciphertext);
    return encryptor.finish();
}

} // namespace AesGcm
