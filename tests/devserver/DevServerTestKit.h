#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// What the stand-in server's tests share: a real HTTP client on 127.0.0.1, a small PDF
// made with QPdfWriter, and AES-256-GCM sealing done here with OpenSSL, independently of
// the server's own code.
namespace kit {

using nlohmann::json;

struct Reply {
    int status = 0; // 0: no HTTP reply
    std::string body;
    std::string contentType;
    json object() const { return json::parse(body, nullptr, false); }
    QString error() const;
};

class Http {
public:
    explicit Http(int port)
        : m_port(port) {}
    Reply get(const std::string& path, const std::string& token = {}) const;
    Reply del(const std::string& path, const std::string& token = {}) const;
    Reply post(const std::string& path, const std::string& body,
               const std::string& token = {}) const;
    Reply post(const std::string& path, const json& body, const std::string& token = {}) const {
        return post(path, body.dump(), token);
    }
    Reply put(const std::string& path, const std::string& bytes) const;
    // Any method and Authorization header value (none when absent).
    Reply send(const std::string& method, const std::string& path, const std::string& body,
               const std::optional<std::string>& authorization) const;

private:
    int m_port;
};

struct Sealed {
    std::string blob; // tag, then ciphertext
    std::string keyHex;
    std::string ivHex;
};
Sealed seal(const std::string& plaintext);

// A three-page PDF: page 1 painted black edge to edge, pages 2 and 3 blank.
std::string threePagePdf();

// A small PDF whose page tree holds itself as its only child: a reader that walks the
// tree without remembering where it has been never comes back.
std::string selfContainingPdf();

// A PDF whose page tree repeats one child: the root lists fanOut[0] times the same node,
// which lists fanOut[1] times the same node, and so on down to a single page. It claims
// the product of the fan-outs as its page count, or rootCount when given.
std::string repeatedKidPdf(const std::vector<int>& fanOut, std::optional<int> rootCount = {});

// The body compressed with zlib, in the gzip format or in the zlib ("deflate") format.
std::string compressed(const std::string& body, bool gzip);

// The server process's peak resident memory (VmHWM) in KiB, and its processor time in
// clock ticks, from /proc.
qint64 peakMemory(qint64 pid);
qint64 processorTicks(qint64 pid);

// A plain TCP connection to 127.0.0.1, for requests that an HTTP client library would not
// send: unfinished, slow, oversized, or with a header of the test's choosing.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Sends every byte; false when the connection fails or the server takes nothing for
    // stallMilliseconds.
    bool send(const std::string& bytes, int stallMilliseconds = 5000);
    // One reply (its body by Content-Length, or up to the close; none for an interim
    // reply such as "100 Continue"), read within the time; status 0 when no whole reply
    // came.
    Reply readReply(int milliseconds);
    // Tells the server that nothing more will be sent.
    void closeWriting();
    // Whether the server ended the connection within the time; what it still sent is
    // read and dropped.
    bool endsWithin(int milliseconds);

private:
    int m_fd = -1;
    std::string m_received;
};

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace kit

namespace kit {
// QCOMPARE cannot take JSON values (their implicit conversions confuse its overloads).
bool compareJson(const json& actual, const json& expected, const char* actualText,
                 const char* expectedText, const char* file, int line);
} // namespace kit

#define QCOMPARE_JSON(actual, expected)                                                            \
    do {                                                                                           \
        if (!kit::compareJson((actual), kit::json(expected), #actual, #expected, __FILE__,         \
                              __LINE__))                                                           \
            return;                                                                                \
    } while (false)
