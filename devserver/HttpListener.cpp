#include "HttpListener.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;

// A body must have stopped arriving for this long, or the whole request must have
// taken this long, before the connection is given up.
constexpr std::chrono::seconds silenceLimit{10};
constexpr std::chrono::seconds requestTimeLimit{120};
// A body has this long, plus a second per this many bytes, to arrive whole: a JSON body
// gets a few seconds, the largest upload the whole request time limit.
constexpr std::chrono::seconds bodyTimeBase{3};
constexpr std::uint64_t slowestBodyRate = 128 * 1024;
// After this long, a body must have kept up at least this rate on average since it
// started: one that sends a byte now and then ends within seconds, not at its deadline.
constexpr std::chrono::seconds bodyRateGrace{5};
constexpr std::uint64_t slowestSteadyRate = 64 * 1024;
// A chunk-size line (with its extensions) or a trailer line, and how many trailer lines.
constexpr std::size_t longestChunkLine = 1024;
constexpr int mostTrailerLines = 32;
constexpr int mostRequestsPerConnection = 100;
// After a reply whose request body was left unread: how long the rest is read and thrown
// away, so that the client sees the reply rather than a reset connection.
constexpr std::chrono::milliseconds lingerLimit{500};

// What the framing checks learn of the request being handled on this thread.
struct RequestFacts {
    bool multipleRanges = false;
    bool chunked = false;
    bool badLength = false;
    bool unknownCoding = false;
    bool compressed = false;
    std::uint64_t contentLength = 0;
};
thread_local RequestFacts* currentFacts = nullptr;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Waits for the socket to become readable or writable; false on time-out or error.
bool waitFor(int fd, short events, int milliseconds) {
    for (;;) {
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// httplib's Stream over a connected socket, with a bound on silence and on the time one
// request may take to read. Counts the bytes read, so that the connection knows whether
// a request's body was read whole. A chunked body is handed on decoded: httplib's own
// chunk reader keeps a line in memory however long it grows.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, Clock::time_point readDeadline)
        : m_fd(fd)
        , m_readDeadline(readDeadline) {}

    // From now on the body arrives, as wireLength bytes or chunked; it must have arrived
    // within a time in proportion to that length.
    void startBody(std::uint64_t wireLength, bool chunked, std::uint64_t largestChunked) {
        const auto allowance =
            bodyTimeBase +
            std::chrono::seconds((wireLength + slowestBodyRate - 1) / slowestBodyRate);
        m_bodyStart = Clock::now();
        m_bodyStartConsumed = m_consumed;
        m_readDeadline = std::min(m_readDeadline, *m_bodyStart + allowance);
        m_chunked = chunked;
        m_bodyBudget = largestChunked;
    }

    bool is_readable() const override { return waitFor(m_fd, POLLIN, readWait()); }
    bool is_writable() const override {
        return waitFor(m_fd, POLLOUT, int(std::chrono::milliseconds(silenceLimit).count()));
    }

    ssize_t read(char* data, size_t size) override {
        if (size == 0)
            return 0;
        return m_chunked ? readChunked(data, size) : readRaw(data, size);
    }

    ssize_t write(const char* data, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t written =
                ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                sent += std::size_t(written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable())
                continue;
            return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return m_fd; }

    std::size_t consumed() const { return m_consumed; }

private:
    enum class ChunkState { Size, Data, DataEnd, Trailer, Done };

    // When the next byte must have come: the request's deadline, or, for a body, the
    // moment at which what it sent falls below its slowest steady rate.
    Clock::time_point nextByteDeadline() const {
        if (!m_bodyStart)
            return m_readDeadline;
        const std::uint64_t received = m_consumed - m_bodyStartConsumed;
        const auto earned = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(received) / double(slowestSteadyRate)));
        return std::min(m_readDeadline, *m_bodyStart + bodyRateGrace + earned);
    }

    int readWait() const {
        const auto silence = int(std::chrono::milliseconds(silenceLimit).count());
        return std::min(silence, millisecondsUntil(nextByteDeadline()));
    }

    ssize_t readRaw(char* data, size_t size) {
        for (;;) {
            // Bytes that keep trickling in must not carry a request past its deadline.
            if (Clock::now() >= nextByteDeadline() || !waitFor(m_fd, POLLIN, readWait()))
                return -1;
            const ssize_t got = ::recv(m_fd, data, size, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got > 0)
                m_consumed += std::size_t(got);
            return got;
        }
    }

    // Reads from the body's bytes on the wire, within the body's budget.
    ssize_t readBody(char* data, size_t size) {
        if (m_bodyBudget == 0)
            return -1;
        const ssize_t got = readRaw(data, std::min<std::uint64_t>(size, m_bodyBudget));
        if (got > 0)
            m_bodyBudget -= std::uint64_t(got);
        return got;
    }

    // One line of chunk syntax without its line end; false when it is too long or the
    // connection fails. Read a byte at a time: what follows the body belongs to the next
    // request.
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            char c = 0;
            if (readBody(&c, 1) != 1)
                return false;
            if (c == '\n')
                break;
            if (line.size() >= longestChunkLine)
                return false;
            line += c;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    ssize_t readChunked(char* data, size_t size) {
        std::string line;
        for (;;) {
            switch (m_chunkState) {
            case ChunkState::Size: {
                if (!readLine(line))
                    return -1;
                const std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
                const std::size_t count = std::min(digits, line.size());
                // Anything after the digits must be chunk extensions.
                if (count == 0 || count > 15 ||
                    (count < line.size() && line[count] != ';' && line[count] != ' ' &&
                     line[count] != '\t'))
                    return -1;
                m_chunkLeft = std::stoull(line.substr(0, count), nullptr, 16);
                if (m_chunkLeft > m_bodyBudget)
                    return -1;
                m_chunkState = m_chunkLeft == 0 ? ChunkState::Trailer : ChunkState::Data;
                break;
            }
            case ChunkState::Data: {
                const ssize_t got = readBody(data, std::min<std::uint64_t>(size, m_chunkLeft));
                if (got <= 0)
                    return -1;
                m_chunkLeft -= std::uint64_t(got);
                if (m_chunkLeft == 0)
                    m_chunkState = ChunkState::DataEnd;
                return got;
            }
            case ChunkState::DataEnd:
                if (!readLine(line) || !line.empty())
                    return -1;
                m_chunkState = ChunkState::Size;
                break;
            case ChunkState::Trailer:
                if (!readLine(line) || ++m_trailerLines > mostTrailerLines)
                    return -1;
                if (line.empty())
                    m_chunkState = ChunkState::Done;
                break;
            case ChunkState::Done:
                return 0;
            }
        }
    }

    template <typename Query> void address(Query query, std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ip.clear();
        port = 0;
        if (query(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (storage.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int m_fd;
    Clock::time_point m_readDeadline;
    std::size_t m_consumed = 0;
    std::optional<Clock::time_point> m_bodyStart;
    std::size_t m_bodyStartConsumed = 0;
    bool m_chunked = false;
    std::uint64_t m_bodyBudget = 0;
    ChunkState m_chunkState = ChunkState::Size;
    std::uint64_t m_chunkLeft = 0;
    int m_trailerLines = 0;
};

// What waiting for a request's header came to.
struct HeaderWait {
    enum class Outcome { Arrived, TooLarge, Ended };
    Outcome outcome = Outcome::Ended;
    std::size_t length = 0; // of the whole header, when it arrived
};

// Waits, without reading anything, until the next request's header has arrived whole.
// Ends when it does not come within the time limit, or the client closed its side (no
// more bytes can come, and the socket would stay readable for ever).
HeaderWait waitForHeader(int fd, const std::atomic<bool>& stopping) {
    const auto deadline = Clock::now() + HttpListener::headerTimeLimit;
    std::string peeked(HttpListener::largestHeader, '\0');
    std::size_t seen = 0;
    HeaderWait result;
    while (!stopping) {
        // Wake only when more than what was already looked at has arrived.
        const int lowWater = int(seen + 1);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
        const int left = millisecondsUntil(deadline);
        if (left <= 0)
            break;
        pollfd watched{fd, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&watched, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break;
        const std::string_view text(peeked.data(), std::size_t(got));
        const std::size_t end = text.find("\r\n\r\n", seen >= 3 ? seen - 3 : 0);
        if (end != std::string_view::npos) {
            result = {HeaderWait::Outcome::Arrived, end + 4};
            break;
        }
        if (std::size_t(got) >= peeked.size()) {
            result.outcome = HeaderWait::Outcome::TooLarge;
            break;
        }
        if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR))
            break;
        seen = std::size_t(got);
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return result;
}

void lingeringClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + lingerLimit;
    char sink[65536];
    for (;;) {
        const int left = millisecondsUntil(deadline);
        if (left <= 0 || !waitFor(fd, POLLIN, left))
            break;
        const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
}

void sendRefusal(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// Sends a whole reply by hand, for requests that never reach httplib.
void sendRawRefusal(int fd, int status, const char* reason, const std::string& message) {
    const std::string body = nlohmann::json{{"error", message}}.dump();
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + ' ' + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    ConnectionStream(fd, Clock::now() + silenceLimit).write(reply.data(), reply.size());
}

bool expectsBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
           method == "PRI";
}

} // namespace

HttpListener::HttpListener(std::size_t mostConnections)
    : m_mostConnections(mostConnections) {
    // Only what the reply's Keep-Alive header says; the loop in serve() applies them.
    set_keep_alive_max_count(mostRequestsPerConnection);
    set_keep_alive_timeout(headerTimeLimit.count());
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return checkFraming(request, response);
    });
    // A client that waits for "100 Continue" before it sends its body learns of a refusal
    // instead, and sends nothing.
    set_expect_100_continue_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (checkFraming(request, response) != HandlerResponse::Handled)
                return 100;
            // httplib sends such a reply as it stands, without measuring its body.
            response.set_header("Content-Length", std::to_string(response.body.size()));
            return response.status;
        });
    set_post_routing_handler(&HttpListener::completeRefusal);
}

HttpListener::~HttpListener() {
    stop();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

void HttpListener::setRequestGate(RequestGate gate) {
    m_gate = std::move(gate);
}

int HttpListener::open(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot listen on " + host + ':' + service);
    int fd = -1;
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                      candidate->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + host + ':' + service);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_listenFd = fd;
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

void HttpListener::start() {
    if (m_listenFd < 0 || m_acceptThread.joinable())
        return;
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

void HttpListener::stop() {
    if (!m_acceptThread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Wakes the accept call and every read or write under way.
        ::shutdown(m_listenFd, SHUT_RDWR);
        for (Connection& connection : m_connections) {
            if (!connection.finished)
                ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    m_changed.notify_all();
    m_acceptThread.join();
    std::list<Connection> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_connections);
    }
    for (Connection& connection : left)
        connection.thread.join();
}

void HttpListener::reapFinished(std::unique_lock<std::mutex>& lock) {
    std::list<Connection> finished;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        auto next = std::next(it);
        if (it->finished)
            finished.splice(finished.end(), m_connections, it);
        it = next;
    }
    lock.unlock();
    for (Connection& connection : finished)
        connection.thread.join();
    lock.lock();
}

void HttpListener::waitForPlace(std::unique_lock<std::mutex>& lock) {
    const auto placeOrStop = [this] {
        return m_stopping || m_active < m_mostConnections;
    };
    while (!placeOrStop()) {
        // At the cap, later clients wait in the listening queue. Once one does, a
        // connection that only waits for a request makes room for it.
        lock.unlock();
        const bool clientWaits = waitFor(m_listenFd, POLLIN, 200);
        lock.lock();
        if (clientWaits && !placeOrStop()) {
            makeRoom();
            m_changed.wait_for(lock, std::chrono::milliseconds(200), placeOrStop);
        }
    }
}

void HttpListener::makeRoom() {
    Connection* oldest = nullptr;
    for (Connection& connection : m_connections) {
        if (connection.finished)
            continue;
        // One at a time: the next is asked once this one has gone.
        if (connection.leaving && connection.waiting)
            return;
        if (!connection.waiting || (oldest && oldest->waitingSince <= connection.waitingSince))
            continue;
        // A request that has started to arrive is served.
        int unread = 0;
        if (::ioctl(connection.fd, FIONREAD, &unread) == 0 && unread == 0)
            oldest = &connection;
    }
    if (!oldest)
        return;
    oldest->leaving = true;
    // Wakes its wait for a header, which ends on a closed reading side.
    ::shutdown(oldest->fd, SHUT_RD);
}

bool HttpListener::setWaiting(Connection& connection, bool waiting) {
    std::lock_guard lock(m_mutex);
    connection.waiting = waiting;
    if (waiting)
        connection.waitingSince = Clock::now();
    return !connection.leaving;
}

void HttpListener::acceptLoop() {
    while (!m_stopping) {
        {
            std::unique_lock lock(m_mutex);
            reapFinished(lock);
            waitForPlace(lock);
            if (m_stopping)
                break;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping)
                break;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A reply goes out as two writes (headers, then body): with Nagle's algorithm the
        // body waits for the client's delayed acknowledgement, about 40 ms.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            break;
        }
        Connection& connection = m_connections.emplace_back();
        connection.fd = fd;
        ++m_active;
        connection.thread = std::thread([this, fd, &connection] {
            serve(connection);
            std::lock_guard done(m_mutex);
            ::close(fd);
            connection.finished = true;
            --m_active;
            m_changed.notify_all();
        });
    }
}

void HttpListener::serve(Connection& connection) {
    const int fd = connection.fd;
    bool unreadInput = false;
    for (int served = 0; served < mostRequestsPerConnection && !m_stopping; ++served) {
        if (!setWaiting(connection, true))
            return;
        const HeaderWait header = waitForHeader(fd, m_stopping);
        setWaiting(connection, false);
        if (header.outcome == HeaderWait::Outcome::TooLarge) {
            sendRawRefusal(fd, 431, "Request Header Fields Too Large",
                           "L'en-tête de la requête est trop volumineux.");
            unreadInput = true;
            break;
        }
        if (header.outcome != HeaderWait::Outcome::Arrived)
            return;
        ConnectionStream stream(fd, Clock::now() + requestTimeLimit);
        RequestFacts facts;
        currentFacts = &facts;
        bool closeAsked = false;
        const bool replied = process_request(
            stream, served + 1 == mostRequestsPerConnection, closeAsked,
            [this, &facts, &stream](httplib::Request& request) {
                // Several ranges would be answered as one part each, however many are
                // asked: refused before routing. The list is emptied so that the
                // refusal itself goes out whole.
                if (request.ranges.size() > 1) {
                    facts.multipleRanges = true;
                    request.ranges.clear();
                }
                const std::size_t lengths = request.get_header_value_count("Content-Length");
                if (lengths > 1) {
                    facts.badLength = true;
                } else if (lengths == 1) {
                    const std::string text = request.get_header_value("Content-Length");
                    if (text.empty() || text.size() > 18 ||
                        text.find_first_not_of("0123456789") != std::string::npos)
                        facts.badLength = true;
                    else
                        facts.contentLength = std::stoull(text);
                }
                if (request.has_header("Content-Encoding")) {
                    std::string coding = request.get_header_value("Content-Encoding");
                    std::transform(coding.begin(), coding.end(), coding.begin(),
                                   [](unsigned char c) { return std::tolower(c); });
                    facts.compressed = coding != "identity" ||
                                       request.get_header_value_count("Content-Encoding") > 1;
                }
                if (request.has_header("Transfer-Encoding")) {
                    facts.chunked = true;
                    facts.unknownCoding =
                        request.get_header_value("Transfer-Encoding") != "chunked" ||
                        request.get_header_value_count("Transfer-Encoding") > 1;
                    if (!facts.unknownCoding) {
                        // Decoded by the stream: httplib reads it as a body that ends
                        // where the last chunk does.
                        request.headers.erase("Transfer-Encoding");
                        stream.startBody(payload_max_length_, true, payload_max_length_);
                    }
                } else {
                    if (lengths == 0 && expectsBody(request.method)) {
                        // Without a length or a coding, a request has no body; httplib
                        // would read until the client closes.
                        request.set_header("Content-Length", "0");
                    }
                    stream.startBody(facts.contentLength, false, 0);
                }
            });
        currentFacts = nullptr;
        if (!replied)
            break;
        // A body left unread would be taken for the next request; and closing at once
        // on unread bytes resets the connection, which can cost the client the reply.
        if (facts.chunked || facts.badLength ||
            stream.consumed() != header.length + facts.contentLength) {
            unreadInput = true;
            break;
        }
        if (closeAsked)
            break;
    }
    if (unreadInput && !m_stopping)
        lingeringClose(fd);
}

httplib::Server::HandlerResponse HttpListener::checkFraming(const httplib::Request& request,
                                                            httplib::Response& response) {
    const RequestFacts facts = currentFacts ? *currentFacts : RequestFacts{};
    if (facts.multipleRanges) {
        sendRefusal(response, 416, "Une seule plage d'octets peut être demandée.");
        return HandlerResponse::Handled;
    }
    if (facts.compressed) {
        sendRefusal(response, 415, "Le corps de la requête ne doit pas être compressé.");
        return HandlerResponse::Handled;
    }
    if (expectsBody(request.method)) {
        if (facts.badLength || (facts.chunked && request.has_header("Content-Length"))) {
            sendRefusal(response, 400, "La longueur du corps de la requête est invalide.");
            return HandlerResponse::Handled;
        }
        if (facts.unknownCoding) {
            sendRefusal(response, 411, "Le corps de la requête doit annoncer sa longueur.");
            return HandlerResponse::Handled;
        }
    }
    if (m_gate)
        return m_gate(request, response, BodyFraming{facts.chunked, facts.contentLength});
    return HandlerResponse::Unhandled;
}

void HttpListener::completeRefusal(const httplib::Request&, httplib::Response& response) {
    // httplib answers a range past the end with 416 and an empty body, after every handler
    // has run: give it the body of every other refusal, and the size of what exists.
    if (response.status != 416 || !response.body.empty())
        return;
    const std::string range = response.get_header_value("Content-Range");
    const std::size_t slash = range.rfind('/');
    response.headers.erase("Content-Range");
    if (slash != std::string::npos)
        response.set_header("Content-Range", "bytes */" + range.substr(slash + 1));
    response.headers.erase("Content-Length");
    response.headers.erase("Content-Type");
    sendRefusal(response, 416, "La plage d'octets demandée est hors du document.");
    response.set_header("Content-Length", std::to_string(response.body.size()));
}

} // namespace devserver
