#include "DevServerTestKit.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace kit {

QString Reply::error() const
{
    const json parsed = object();
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string())
        return QStringLiteral("<no error text in: %1>").arg(q(body));
    return q(parsed["error"].get<std::string>());
}

namespace {

Reply toReply(const httplib::Result& result)
{
    if (!result)
        return {};
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

httplib::Headers bearer(const std::string& token)
{
    if (token.empty())
        return {};
    return {{"Authorization", "Bearer " + token}};
}

std::string hex(const unsigned char* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace

Reply Http::get(const std::string& path, const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    return toReply(client.Get(path, bearer(token)));
}

Reply Http::del(const std::string& path, const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    return toReply(client.Delete(path, bearer(token)));
}

Reply Http::post(const std::string& path, const std::string& body, const std::string& token) const
{
    httplib::Client client("127.0.0.1", m_port);
    return toReply(client.Post(path, bearer(token), body, "application/json"));
}

Reply Http::put(const std::string& path, const std::string& bytes) const
{
    httplib::Client client("127.0.0.1", m_port);
    return toReply(client.Put(path, bytes, "application/octet-stream"));
}

Reply Http::send(const std::string& method, const std::string& path, const std::string& body,
                 const std::optional<std::string>& authorization) const
{
    httplib::Client client("127.0.0.1", m_port);
    httplib::Headers headers;
    if (authorization)
        headers.emplace("Authorization", *authorization);
    if (method == "GET")
        return toReply(client.Get(path, headers));
    if (method == "DELETE")
        return toReply(client.Delete(path, headers));
    if (method == "PUT")
        return toReply(client.Put(path, headers, body, "application/octet-stream"));
    return toReply(client.Post(path, headers, body, "application/json"));
}

bool compareJson(const json& actual, const json& expected, const char* actualText,
                 const char* expectedText, const char* file, int line)
{
    // Qt takes the texts made by these functions and frees them, as with QTest::toString.
    auto actualValue = [&]() -> const char* { return qstrdup(actual.dump().c_str()); };
    auto expectedValue = [&]() -> const char* { return qstrdup(expected.dump().c_str()); };
    return QTest::compare_helper(actual == expected, "Compared JSON values are not the same",
                                 actualValue, expectedValue, actualText, expectedText, file, line);
}

Sealed seal(const std::string& plaintext)
{
    unsigned char key[32];
    unsigned char iv[16];
    if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(iv, sizeof iv) != 1)
        throw std::runtime_error("RAND_bytes failed");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    std::string ciphertext(plaintext.size(), '\0');
    unsigned char tag[16];
    int length = 0;
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, iv) != 1
        || EVP_EncryptUpdate(context.get(), out, &length,
                             reinterpret_cast<const unsigned char*>(plaintext.data()),
                             static_cast<int>(plaintext.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), out + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        throw std::runtime_error("AES-256-GCM sealing failed");
    return {std::string(reinterpret_cast<const char*>(tag), sizeof tag) + ciphertext,
            hex(key, sizeof key), hex(iv, sizeof iv)};
}

std::string threePagePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.fillRect(painter.window(), Qt::black);
        writer.newPage();
        writer.newPage();
    }
    return bytes.toStdString();
}

} // namespace kit
