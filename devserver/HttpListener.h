#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace devserver {

// The HTTP side of the server. cpp-httplib parses and routes the requests, but the
// connections are accepted and read here, so that no client can hold the server:
// - a request's header must arrive whole, within 10 seconds and 32 KiB (else 431), before
//   a thread parses it, and each connection has its own thread (up to a cap, 256 unless
//   told), so slow clients never keep a request of someone else waiting;
// - at the cap, while a client waits to be let in, the connection that has waited longest
//   for its next request, with nothing of it arrived, is closed to make room: idle
//   keep-alive connections cannot hold every place;
// - a request with a body must announce its length (or be chunked where the gate lets
//   it through), and the gate set by setRequestGate() runs before any body byte is read,
//   also when the client waits for "100 Continue": a refused body is never asked for;
// - a body must arrive within a time in proportion to its length, and after a few seconds
//   keep up a modest rate, so that a slow sender holds its connection for seconds, not
//   minutes;
// - chunked bodies are decoded here, with bounded lines, and their bytes on the wire,
//   chunk syntax included, count against the payload limit;
// - compressed bodies are refused (415): inflated, a small body could take gigabytes;
// - a request whose body was left unread ends its connection after the reply;
// - a Range header with several ranges is refused (416) instead of answered part by part,
//   and a range past the end gets the same JSON error body as every other refusal;
// - stop() ends every connection at once.
// Made, started and stopped on one thread; the handlers run on the connections' threads.
class HttpListener : public httplib::Server {
public:
    explicit HttpListener(std::size_t mostConnections = defaultMostConnections);
    ~HttpListener() override;
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds to the address (port 0: any free one) and returns the port. Throws
    // std::runtime_error when the address cannot be bound.
    int open(const std::string& host, int port);
    // Accepts connections from a thread of its own.
    void start();
    // Closes the listening socket and every connection, and waits for their threads.
    void stop();

    // How the request announced its body, as the gate sees it.
    struct BodyFraming {
        bool chunked = false;
        std::uint64_t contentLength = 0; // 0 when chunked
    };
    using RequestGate = std::function<HandlerResponse(const httplib::Request&, httplib::Response&,
                                                      const BodyFraming&)>;
    // Runs before a request's body is read, after the framing checks; answers Handled
    // with a filled response to refuse the request.
    void setRequestGate(RequestGate gate);

    static constexpr std::chrono::seconds headerTimeLimit{10};
    static constexpr std::size_t largestHeader = 32 * 1024;
    static constexpr std::size_t defaultMostConnections = 256;

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool finished = false;
        // Waiting for a request (the first or the next), since when, and whether it was
        // asked to give up its place.
        bool waiting = false;
        Clock::time_point waitingSince;
        bool leaving = false;
    };

    void acceptLoop();
    // Waits, with the lock held, until a connection may be accepted or the listener stops.
    void waitForPlace(std::unique_lock<std::mutex>& lock);
    // Asks the connection that has waited longest for a request, with nothing of it
    // arrived, to close, unless one asked before is still on its way out.
    void makeRoom();
    void serve(Connection& connection);
    // Marks the connection as waiting for a request or not; false when it must end.
    bool setWaiting(Connection& connection, bool waiting);
    void reapFinished(std::unique_lock<std::mutex>& lock);
    HandlerResponse checkFraming(const httplib::Request& request, httplib::Response& response);
    static void completeRefusal(const httplib::Request& request, httplib::Response& response);

    int m_listenFd = -1;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Connection> m_connections;
    std::size_t m_active = 0;
    const std::size_t m_mostConnections;
    RequestGate m_gate;
};

} // namespace devserver
