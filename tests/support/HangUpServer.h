#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <memory>

// A raw TCP server on 127.0.0.1 that reads each whole request (headers and a body of its
// Content-Length), counts it by method, and closes the connection without a reply byte:
// the case in which an HTTP client is tempted to send the request again.
class HangUpServer {
public:
    HangUpServer();
    ~HangUpServer();
    HangUpServer(const HangUpServer&) = delete;
    HangUpServer& operator=(const HangUpServer&) = delete;

    // Answers the next whole request with these raw bytes (a status line, headers and any
    // body) before closing its connection; later requests are hung up on again.
    void answerNextWith(QByteArray rawReply);

    // "http://127.0.0.1:<port>".
    QUrl baseUrl() const;
    // The request targets as they arrived, in order.
    QList<QByteArray> targets() const;
    // How many whole requests of this method arrived.
    int arrivals(const QByteArray& method) const;
    int totalArrivals() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
