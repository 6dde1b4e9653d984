#include "DevServerTestKit.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace kit {

// object() parses without exceptions, so a body that is not JSON gives a discarded value and falls
// to the fallback text. The fallback starts with '<', which lets a test tell a real error member
// from its absence.
QString Reply::error() const {
    const json parsed = object();
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string())
        return QStringLiteral("<no error text in: %1>").arg(q(body));
    return q(parsed["error"].get<std::string>());
}

namespace {

// A request that got no HTTP reply at all (refused connection, timeout) becomes the default Reply,
// whose status 0 marks it.
Reply toReply(const httplib::Result& result) {
    if (!result)
        return {};
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

// An empty token sends no Authorization header, so the default argument of get, del and post makes
// an unauthenticated request.
httplib::Headers bearer(const std::string& token) {
    if (token.empty())
        return {};
    return {{"Authorization", "Bearer " + token}};
}

// Lowercase hex, two digits per byte, high nibble first: byte 0xa7 gives "a7". The server's
// finalize checks require lowercase key and IV text.
std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// A client of the server under test. A reply may take seconds on a busy machine (a sign-in
// hashes its password on purpose): the bounds only catch a server that hangs.
httplib::Client clientOf(int port) {
    // The port comes from the running server; a client made here is used for one request and then
    // dropped with its connection.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    return client;
}

} // namespace

// Each of these calls builds its own client, so no connection or keep-alive state is shared
// between requests or threads.
Reply Http::get(const std::string& path, const std::string& token) const {
    httplib::Client client = clientOf(m_port);
    return toReply(client.Get(path, bearer(token)));
}

Reply Http::del(const std::string& path, const std::string& token) const {
    httplib::Client client = clientOf(m_port);
    return toReply(client.Delete(path, bearer(token)));
}

Reply Http::post(const std::string& path, const std::string& body, const std::string& token) const {
    httplib::Client client = clientOf(m_port);
    return toReply(client.Post(path, bearer(token), body, "application/json"));
}

Reply Http::put(const std::string& path, const std::string& bytes) const {
    httplib::Client client = clientOf(m_port);
    return toReply(client.Put(path, bytes, "application/octet-stream"));
}

// Any method other than GET, DELETE or PUT is sent as a POST with a JSON content type. An absent
// authorization sends no header, while an empty string still sends an empty Authorization header.
Reply Http::send(const std::string& method, const std::string& path, const std::string& body,
                 const std::optional<std::string>& authorization) const {
    httplib::Client client = clientOf(m_port);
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

// Dumps both values to text only when QTest asks for them, on a failure. Equality is
// nlohmann::json equality, so 1 and 1.0 or differently ordered object members compare as the JSON
// library decides.
bool compareJson(const json& actual, const json& expected, const char* actualText,
                 const char* expectedText, const char* file, int line) {
    // Qt takes the texts made by these functions and frees them, as with QTest::toString.
    auto actualValue = [&]() -> const char* {
        return qstrdup(actual.dump().c_str());
    };
    auto expectedValue = [&]() -> const char* {
        return qstrdup(expected.dump().c_str());
    };
    return QTest::compare_helper(actual == expected, "Compared JSON values are not the same",
                                 actualValue, expectedValue, actualText, expectedText, file, line);
}

// A fresh random 32-byte key and 16-byte IV for each call, so two seals of the same text never
// share a key; testFinalizeRefusals relies on this to get "another key".
Sealed seal(const std::string& plaintext) {
    unsigned char key[32];
    unsigned char iv[16];
    if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(iv, sizeof iv) != 1)
        throw std::runtime_error("RAND_bytes failed");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // GCM is a stream mode, so the ciphertext has exactly the plaintext's length and the buffer
    // needs no padding room.
    std::string ciphertext(plaintext.size(), '\0');
    unsigned char tag[16];
    int length = 0;
    auto* out = reinterpret_cast<unsigned char*>(ciphertext.data());
    // The IV length is set to 16 before the key and IV are given, since GCM's default nonce length
    // is 12 bytes. Final writes at out + length and adds nothing in GCM mode. The tag is read only
    // after Final.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &length,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1)
        throw std::runtime_error("AES-256-GCM sealing failed");
    // The blob is the 16-byte tag followed by the ciphertext, so its size is plaintext size + 16;
    // key and IV travel separately as 64 and 32 hex characters.
    return {std::string(reinterpret_cast<const char*>(tag), sizeof tag) + ciphertext,
            hex(key, sizeof key), hex(iv, sizeof iv)};
}

// Writes into an in-memory buffer through QPdfWriter with zero margins, so page 1 is black to its
// edges.
std::string threePagePdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // The painter is declared after the writer, so at the end of the block it is destroyed
        // first and ends painting. Then the writer is destroyed, which completes the PDF in bytes
        // before they are returned.
        QPainter painter(&writer);
        painter.fillRect(painter.window(), Qt::black);
        // Two newPage calls with nothing painted after them add pages 2 and 3, both blank.
        writer.newPage();
        writer.newPage();
    }
    return bytes.toStdString();
}

// Object 2 is the page tree and lists "2 0 R", itself, as its only kid. The cross-reference table
// records each object's byte offset, taken just before the object is appended.
std::string selfContainingPdf() {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const char* object : {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                               "2 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n"}) {
        offsets.push_back(pdf.size());
        pdf += object;
    }
    const std::size_t table = pdf.size();
    // The xref section lists three entries: the free object 0 followed by objects 1 and 2.
    pdf += "xref\n0 3\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // Each xref entry is exactly 20 bytes: a ten-digit zero-padded offset, a five-digit
        // generation, "n" and a two-character line end. The 24-byte buffer holds it with its
        // terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

// Object 1 is the catalog, objects 2 onward are one Pages node per level, and the last object is
// the single page. Each Pages node's kid is the next object number, repeated fanOut[level] times.
std::string repeatedKidPdf(const std::vector<int>& fanOut, std::optional<int> rootCount) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    // below starts as the product of all fan-outs: the number of leaves each level would claim.
    // For {2, 3} it is 6; level 0 claims 6, level 1 claims 3, and the page is reached through 2 ×
    // 3 paths.
    long long below = 1;
    for (int fan : fanOut)
        below *= fan;
    for (std::size_t level = 0; level < fanOut.size(); ++level) {
        // When the node for this level is added, objects holds 1 + level entries, so this node
        // becomes object objects.size() + 1 and its child is object objects.size() + 2. For level
        // 0 that is node 2 pointing at 3.
        const std::string kid = std::to_string(objects.size() + 2) + " 0 R";
        std::string kids;
        for (int i = 0; i < fanOut[level]; ++i)
            kids += (i ? " " : "") + kid;
        // rootCount replaces only the root's claim. repeatedKidPdf({1}, 1000) gives a root with
        // one kid and /Count 1000 over a tree that has one page.
        const long long count = level == 0 && rootCount ? *rootCount : below;
        objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                          " >>");
        below /= fanOut[level];
    }
    objects.push_back("<< /Type /Page /MediaBox [0 0 200 200] >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    // The table size counts object 0 too, so for n objects it declares n + 1 entries, matching
    // /Size in the trailer.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

// windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper; 15 alone gives the zlib
// wrapper.
std::string compressed(const std::string& body, bool gzip) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case output size for this input, so one deflate call with
    // Z_FINISH has room to finish the stream in a single pass.
    std::string out(deflateBound(&stream, uLong(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The output is trimmed to what was produced, and the stream is freed before the status check,
    // so a failure does not leak zlib's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

namespace {

// An unreadable file, for example of a process that has ended, gives an empty list and makes both
// callers return -1.
QList<QByteArray> procLines(qint64 pid, const char* file) {
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    return status.readAll().split('\n');
}

} // namespace

qint64 peakMemory(qint64 pid) {
    for (const QByteArray& line : procLines(pid, "status")) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The split starts after the last ')' because the command name in parentheses may itself contain
// spaces or parentheses.
qint64 processorTicks(qint64 pid) {
    // The fields after the command's closing parenthesis; utime and stime are the 14th
    // and 15th of the whole line.
    const QByteArray line = procLines(pid, "stat").value(0);
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // fields[0] is the process state, the 3rd field of the line, so utime (14th) is fields[11] and
    // stime (15th) is fields[12]. Fewer than 13 fields, as for an empty line, gives -1.
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// A socket that fails to connect is closed and left as -1, so isOpen() is false and every later
// call on the connection does nothing or fails.
RawConnection::RawConnection(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Each round waits up to stallMilliseconds for the socket to accept bytes, then writes without
// blocking. MSG_NOSIGNAL makes a peer that closed the connection return an error instead of
// raising SIGPIPE in the test.
bool RawConnection::send(const std::string& bytes, int stallMilliseconds) {
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        pollfd watched{m_fd, POLLOUT, 0};
        if (::poll(&watched, 1, stallMilliseconds) <= 0)
            return false;
        const ssize_t written =
            ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // An interrupted or would-block write sends nothing and goes back to poll, so only a stall
        // longer than the bound ends the loop.
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0)
            return false;
        sent += std::size_t(written);
    }
    // A closed connection reports false even for an empty byte string; an open one reports true
    // once every byte has gone.
    return m_fd >= 0;
}

void RawConnection::closeWriting() {
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

// Reads and drops everything until recv reports the end (0) or a real error; a poll timeout only
// loops back to the deadline check.
bool RawConnection::endsWithin(int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{m_fd, POLLIN, 0};
        if (::poll(&watched, 1, int(left.count())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    // A connection that was never open counts as ended.
    return true;
}

// The loop first tries to cut a whole reply from the bytes already buffered, and reads more only
// when none is complete. Bytes past the reply stay in m_received for the next call; after "100
// Continue", the final reply follows on the next call.
Reply RawConnection::readReply(int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool closed = false;
    Reply reply;
    for (;;) {
        const std::size_t headerEnd = m_received.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            // head runs from the status line through the CRLF of the last header line, so each
            // header line below ends with its own CRLF.
            const std::string head = m_received.substr(0, headerEnd + 2);
            std::size_t bodyLength = std::string::npos;
            // Header lines start after the status line. Names are compared in lower case; values
            // skip the spaces that follow the colon.
            std::size_t lineStart = head.find("\r\n") + 2;
            while (lineStart < head.size()) {
                const std::size_t lineEnd = head.find("\r\n", lineStart);
                const std::string line = head.substr(lineStart, lineEnd - lineStart);
                const std::size_t colon = line.find(':');
                const QByteArray name = QByteArray::fromStdString(line.substr(0, colon)).toLower();
                const std::string value = colon == std::string::npos
                                              ? std::string()
                                              : line.substr(line.find_first_not_of(' ', colon + 1));
                if (name == "content-length")
                    bodyLength = std::stoull(value);
                if (name == "content-type")
                    reply.contentType = value;
                lineStart = lineEnd + 2;
            }
            // An interim reply ("100 Continue") has no body.
            if (head.starts_with("HTTP/1.1 1"))
                bodyLength = 0;
            // available counts the bytes after the blank line. With no Content-Length, bodyLength
            // stays npos, and the reply completes only when the server closes the connection.
            const std::size_t available = m_received.size() - headerEnd - 4;
            if ((bodyLength != std::string::npos && available >= bodyLength) || closed) {
                // The status is the three characters after "HTTP/1.1 "; a reply with another
                // version line keeps status 0.
                if (head.starts_with("HTTP/1.1 ") && head.size() > 12)
                    reply.status = std::stoi(head.substr(9, 3));
                // min caps the body at Content-Length when one was given; without one, the body is
                // everything received before the close.
                reply.body = m_received.substr(headerEnd + 4, std::min(available, bodyLength));
                m_received.erase(0, headerEnd + 4 + reply.body.size());
                return reply;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A connection that closed without a whole reply, or a deadline passed, returns the
        // default Reply with status 0.
        if (closed || m_fd < 0 || left.count() <= 0)
            return {};
        pollfd watched{m_fd, POLLIN, 0};
        if (::poll(&watched, 1, int(left.count())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // recv returning 0 or a non-EINTR error marks the connection closed, but the loop goes
        // round once more so a reply that is whole up to the close is still returned.
        if (got <= 0)
            closed = true;
        else
            m_received.append(chunk, std::size_t(got));
    }
}

} // namespace kit
