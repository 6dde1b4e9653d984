#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// One scripted reply of the fake server.
struct FakeResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Wait this long before the reply starts.
    std::chrono::milliseconds delay{0};
    // Send the headers (with the full Content-Length) and half the body, then close the
    // connection: a connection lost mid-reply.
    bool dropMidBody = false;
    // Send the body in pieces with this pause between them (a slow trickle).
    std::chrono::milliseconds pauseBetweenPieces{0};
    int pieces = 1;
    // When set, the reply waits (after delay) until the test sets the flag, or the server
    // stops: a test decides the order in which replies arrive.
    std::shared_ptr<std::atomic_bool> heldUntil;

    // A reply with a JSON body and its Content-Type.
    static FakeResponse json(int status, QByteArray body);
};

// One request as the server received it. Header names are lower case.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // as sent, still percent-encoded, with the query
    QByteArray path;   // decoded, without the query
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// A real HTTP server on a loopback address (127.0.0.1 unless told) with a port of its own, serving from its own threads,
// so that a test can script replies (status, headers, raw body, delay, drop) and check
// every request afterwards. Replies come from the queue in order, then from the handler,
// else 404 {"error":"Not scripted"}.
class FakeHttpServer {
public:
    // host: the loopback address to listen on (127.0.0.2 gives a second origin).
    explicit FakeHttpServer(const char* host = "127.0.0.1");
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // "http://<host>:<port>", without a final "/".
    QUrl baseUrl() const;
    int port() const;

    void enqueue(FakeResponse response);
    void enqueueJson(int status, QByteArray body) { enqueue(FakeResponse::json(status, std::move(body))); }
    void setHandler(std::function<FakeResponse(const RecordedRequest&)> handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    // Runs the Qt event loop until count requests have arrived, or the limit passes.
    bool waitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
