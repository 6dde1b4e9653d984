/*
 * Runs a single-thread raw TCP server on loopback that accepts one connection at a time, reads the
 * whole request, records its method and target, and closes the connection. It sends bytes first
 * only when answerNextWith queued a reply. The constructor binds the socket and starts the serving
 * thread; the destructor sets stopping and joins it before closing the listener. The accessors
 * read the counts and targets under the same mutex that the serving thread holds while recording.
 */
#include "HangUpServer.h"

#include <QMap>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

struct HangUpServer::State {
    int listener = -1;
    int port = 0;
    std::atomic_bool stopping = false;
    std::thread thread;
    mutable std::mutex mutex;
    QMap<QByteArray, int> arrivals;
    QList<QByteArray> targets;
    QByteArray nextReply;

    // Reads one request from the connection; false when the peer left before it was whole.
    bool readRequest(int connection, QByteArray& method, QByteArray& target)
    {
        QByteArray data;
        char buffer[4096];
        qsizetype headerEnd = -1;
        qsizetype bodyLength = 0;
        while (true) {
            if (headerEnd < 0) {
                headerEnd = data.indexOf("\r\n\r\n");
                if (headerEnd >= 0) {
                    // The request line is "METHOD TARGET VERSION", so split on spaces; value()
                    // gives empty arrays if it is malformed.
                    const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
                    method = requestLine.value(0);
                    target = requestLine.value(1);
                    for (const QByteArray& line : data.left(headerEnd).split('\n')) {
                        const QByteArray trimmed = line.trimmed();
                        // "content-length:" is 15 characters, so for "Content-Length: 12", mid(15)
                        // gives " 12", which becomes 12.
                        if (trimmed.toLower().startsWith("content-length:"))
                            bodyLength = trimmed.mid(15).trimmed().toLongLong();
                    }
                }
            }
            // The request is whole once the headers, the 4-byte blank line and the body have
            // arrived: with the blank line at 100 and a body of 12, that is 116 bytes.
            if (headerEnd >= 0 && data.size() >= headerEnd + 4 + bodyLength)
                return true;
            pollfd poller{connection, POLLIN, 0};
            // The 50 ms poll lets a silent client or an idle listener notice stopping instead of
            // blocking the destructor's join.
            if (::poll(&poller, 1, 50) <= 0) {
                if (stopping)
                    return false;
                continue;
            }
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                return false;
            data.append(buffer, count);
        }
    }

    void serve()
    {
        while (!stopping) {
            pollfd poller{listener, POLLIN, 0};
            if (::poll(&poller, 1, 50) <= 0)
                continue;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            QByteArray method;
            QByteArray target;
            if (readRequest(connection, method, target)) {
                QByteArray reply;
                {
                    std::lock_guard lock(mutex);
                    ++arrivals[method];
                    targets.append(target);
                    // exchange empties nextReply, so a queued reply answers exactly one request
                    // and the ones after it are hung up on.
                    reply = std::exchange(nextReply, QByteArray());
                }
                if (!reply.isEmpty())
                    ::send(connection, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }
};

HangUpServer::HangUpServer()
    : m_state(std::make_unique<State>())
{
    m_state->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    address.sin_port = 0;
    if (::bind(m_state->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_state->listener, 16) != 0)
        throw std::runtime_error("the hang-up server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_state->listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_state->port = ntohs(address.sin_port);
    // The thread holds a raw State pointer; this is valid because the destructor joins the thread
    // before the unique_ptr frees State.
    m_state->thread = std::thread([state = m_state.get()] { state->serve(); });
}

HangUpServer::~HangUpServer()
{
    m_state->stopping = true;
    m_state->thread.join();
    ::close(m_state->listener);
}

void HangUpServer::answerNextWith(QByteArray rawReply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->nextReply = std::move(rawReply);
}

QList<QByteArray> HangUpServer::targets() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->targets;
}

QUrl HangUpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_state->port));
}

int HangUpServer::arrivals(const QByteArray& method) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->arrivals.value(method);
}

int HangUpServer::totalArrivals() const
{
    std::lock_guard lock(m_state->mutex);
    int total = 0;
    for (const int count : m_state->arrivals)
        total += count;
    return total;
}
