#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/Connectivity.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>

// How long a transfer may wait: for further data (restarted whenever data arrives), and
// in all, including any wait for connectivity.
struct TransferTimeouts {
    std::chrono::milliseconds request{60'000};
    std::chrono::milliseconds resource{600'000};
};

// The most that a read reply body may hold: far above the longest real reply (a list of ten
// thousand documents is about 5 MB, a page image a few MB), so that a broken or hostile
// server cannot exhaust the memory.
inline constexpr qint64 maxReplyBodySize = 32 * 1024 * 1024;

// What one transfer ended with. A failure leaves status and body empty, except
// bodyTooLarge, which keeps the status.
struct TransferResult {
    enum class Failure {
        none,
        cancelled,      // the caller asked to stop
        timedOut,       // no data for the request time-out, or the whole transfer too long
        connectionLost, // the connection broke during the exchange
        bodyTooLarge,   // the reply body passed maxReplyBodySize; the transfer was aborted
        other,          // any other transport failure, a refused redirect included
    };

    Failure failure = Failure::none;
    // True for an HTTP reply; a reply of another protocol (a file: base URL) has no status.
    bool isHttp = false;
    int status = 0;
    QByteArray body;
    // QNetworkReply::NetworkError and Qt's description, for a failure.
    int networkError = 0;
    QString errorString;
};

// What to do with a reply body.
enum class ReplyBody {
    read,    // kept in the result, up to maxReplyBodySize
    discard, // dropped as it arrives, never buffered
};

// The one URL session of the process: a long-lived QNetworkAccessManager with nothing on
// disk (no cache, cookies in memory), the two time-outs, and a wait for connectivity where
// the platform can tell. Every request reaches the server at most once per send (Qt's own
// re-send of a request whose connection closed before the reply is refused, and so is its
// answer to an authentication challenge: a 401 or 407 comes back as it is), redirects are
// followed only within the same origin, and read reply bodies are bounded. Lives on the
// main thread; made on first use of shared().
class UrlSession : public QObject {
    Q_OBJECT
public:
    static UrlSession& shared();

    // connectivity may be null: the device then always counts as online.
    explicit UrlSession(Connectivity* connectivity, QObject* parent = nullptr);
    ~UrlSession() override;

    TransferTimeouts timeouts() const { return m_timeouts; }
    void setTimeouts(TransferTimeouts timeouts) { m_timeouts = timeouts; }
    void setConnectivity(Connectivity* connectivity) { m_connectivity = connectivity; }

    QNetworkAccessManager& manager() { return m_manager; }

    // Sends one request (with body when given) and awaits the whole reply. Never throws:
    // every outcome is in the result. A stop aborts the transfer, or the wait for
    // connectivity, and gives Failure::cancelled. A connection that closes after the request
    // went out and before any reply byte gives Failure::connectionLost; the request is not
    // sent again. A redirect to another origin (scheme, host, port) gives Failure::other
    // before anything goes to the other host; so does a 307 or 308 that would send a body
    // again. A request without a body follows every redirect within the origin.
    QCoro::Task<TransferResult> send(QNetworkRequest request, QByteArray method,
                                     std::optional<QByteArray> body, std::stop_token stop,
                                     ReplyBody replyBody = ReplyBody::read);

private:
    enum class Wait { online, cancelled, timedOut };
    QCoro::Task<Wait> waitForConnectivity(std::chrono::steady_clock::time_point deadline,
                                          std::stop_token stop);

    QNetworkAccessManager m_manager;
    QPointer<Connectivity> m_connectivity;
    TransferTimeouts m_timeouts;
};
