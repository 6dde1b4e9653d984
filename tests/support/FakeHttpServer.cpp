/*
 * Runs an httplib server on its own thread, on a port picked at bind time, for every method and
 * path. Each request is recorded, then answered from the FIFO queue of scripted responses, else by
 * the handler, else with a JSON 404. Server threads and the test thread share State, so the queue,
 * handler and request list sit behind one mutex. A scripted response can be delayed, held until a
 * flag is set, sent in timed pieces, or cut off halfway. The destructor wakes every pause before
 * stopping the server and joining its thread.
 */
#include "FakeHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

FakeResponse FakeResponse::json(int status, QByteArray body)
{
    FakeResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    response.body = std::move(body);
    return response;
}

// Lambdas capture a raw pointer to this State, which stays valid because the destructor joins the
// thread before the unique_ptr frees it.
struct FakeHttpServer::State {
    httplib::Server server;
    std::thread thread;
    QString host;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::deque<FakeResponse> queue;
    std::function<FakeResponse(const RecordedRequest&)> handler;
    QList<RecordedRequest> requests;

    // Sleeps, but wakes at once when the server stops.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        // Returns true when the whole duration passed and false when the server stopped; callers
        // then give up on the response.
        return !stopping.wait_for(lock, duration, [this] { return stopped; });
    }

    void serve(const httplib::Request& request, httplib::Response& response)
    {
        RecordedRequest recorded;
        recorded.method = QByteArray::fromStdString(request.method);
        recorded.target = QByteArray::fromStdString(request.target);
        recorded.path = QByteArray::fromStdString(request.path);
        for (const auto& [name, value] : request.headers) {
            // httplib adds these itself; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR"
                || name == "LOCAL_PORT")
                continue;
            // Header names are lowercased, so tests look them up in lowercase.
            recorded.headers.insert(QByteArray::fromStdString(name).toLower(),
                                    QByteArray::fromStdString(value));
        }
        recorded.body = QByteArray::fromStdString(request.body);

        FakeResponse scripted;
        {
            // The handler runs with the mutex held, so a handler that calls enqueue, requests or
            // requestCount would deadlock on this non-recursive mutex.
            std::lock_guard lock(mutex);
            requests.append(recorded);
            if (!queue.empty()) {
                scripted = std::move(queue.front());
                queue.pop_front();
            } else if (handler) {
                auto copy = handler;
                scripted = copy(recorded);
            } else {
                scripted = FakeResponse::json(404, R"({"error":"Not scripted"})");
            }
        }

        // A stop during the delay or the hold returns without setting a status or body.
        if (scripted.delay.count() > 0 && !pause(scripted.delay))
            return;
        // The flag is polled every 2 ms until the test sets it.
        while (scripted.heldUntil && !scripted.heldUntil->load()) {
            if (!pause(std::chrono::milliseconds(2)))
                return;
        }

        response.status = scripted.status;
        std::string contentType;
        // The content type is pulled out because set_content_provider takes it as an argument.
        for (const auto& [name, value] : scripted.headers) {
            if (name.toLower() == "content-type")
                contentType = value.toStdString();
            else
                response.set_header(name.toStdString(), value.toStdString());
        }

        // Shared so the provider lambdas, which run after serve returns, keep the body alive.
        const auto body = std::make_shared<std::string>(scripted.body.toStdString());
        if (scripted.dropMidBody) {
            // The full length is declared but only half is sent before the connection closes; a
            // 10-byte body delivers 5.
            response.set_content_provider(body->size(), contentType,
                                          [body](size_t, size_t, httplib::DataSink& sink) {
                                              sink.write(body->data(), body->size() / 2);
                                              return false; // closes the connection
                                          });
        } else if (scripted.pieces > 1) {
            // With a 10-byte body and pieces 3, pieceSize is 3, so writes land at offsets 0, 3, 6
            // and 9: four writes, the last one byte.
            const size_t pieceSize = std::max<size_t>(1, body->size() / scripted.pieces);
            const auto pauseTime = scripted.pauseBetweenPieces;
            response.set_content_provider(
                body->size(), contentType,
                [this, body, pieceSize, pauseTime](size_t offset, size_t, httplib::DataSink& sink) {
                    // The pause comes before every piece except the first.
                    if (offset > 0 && !pause(pauseTime))
                        return false;
                    const size_t length = std::min(pieceSize, body->size() - offset);
                    return sink.write(body->data() + offset, length);
                });
        } else {
            response.body = *body;
            if (!contentType.empty())
                response.set_header("Content-Type", contentType);
        }
    }
};

FakeHttpServer::FakeHttpServer(const char* host)
    : m_state(std::make_unique<State>())
{
    m_state->host = QString::fromLatin1(host);
    auto serve = [state = m_state.get()](const httplib::Request& request,
                                         httplib::Response& response) {
        state->serve(request, response);
    };
    const char* anyPath = R"(/.*)";
    m_state->server.Get(anyPath, serve);
    m_state->server.Post(anyPath, serve);
    m_state->server.Put(anyPath, serve);
    m_state->server.Delete(anyPath, serve);
    m_state->server.Patch(anyPath, serve);
    m_state->server.Options(anyPath, serve);

    // One request per connection: an idle kept-alive connection would hold the server's
    // shutdown for its whole keep-alive time-out. That time-out is also how long the server
    // waits for the first request on a connection that Qt opened but does not use (it opens
    // one ahead when it follows a redirect): short, but far above the time a client takes to
    // send its request once connected.
    m_state->server.set_keep_alive_max_count(1);
    m_state->server.set_keep_alive_timeout(2);
    m_state->port = m_state->server.bind_to_any_port(host);
    // The constructor spins until the server runs, so requests made right after construction find
    // it listening.
    m_state->thread = std::thread([state = m_state.get()] { state->server.listen_after_bind(); });
    while (!m_state->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    {
        std::lock_guard lock(m_state->mutex);
        // stopped is set under the lock so a waiting pause cannot miss it between checking the
        // predicate and sleeping.
        m_state->stopped = true;
    }
    m_state->stopping.notify_all();
    m_state->server.stop();
    m_state->thread.join();
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(m_state->host).arg(m_state->port));
}

int FakeHttpServer::port() const
{
    return m_state->port;
}

void FakeHttpServer::enqueue(FakeResponse response)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queue.push_back(std::move(response));
}

void FakeHttpServer::setHandler(std::function<FakeResponse(const RecordedRequest&)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

QList<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int FakeHttpServer::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->requests.size());
}

bool FakeHttpServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    QDeadlineTimer deadline(limit);
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        // Qt events are pumped while waiting so a client on this thread can send its requests;
        // false once the deadline passes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
