#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace devserver {

// The HTTP side of the server. cpp-httplib parses and routes the requests, but the
// connections are accepted and read here, so that no client can hold the server:
// - a request's header must arrive whole, within 10 seconds and 32 KiB, before a thread
//   parses it, and each connection has its own thread (up to 256 at a time), so slow
//   clients never keep a request of someone else waiting;
// - a request with a body must announce its length (or be chunked where the gate lets
//   it through), and the gate set by setRequestGate() runs before any body byte is read;
// - a request whose body was left unread ends its connection after the reply;
// - a Range header with several ranges is refused (416) instead of answered part by part;
// - stop() ends every connection at once.
// Made, started and stopped on one thread; the handlers run on the connections' threads.
class HttpListener : public httplib::Server {
public:
    HttpListener();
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

    // Runs before a request's body is read, after the framing checks; answers Handled
    // with a filled response to refuse the request.
    void setRequestGate(HandlerWithResponse gate);

    static constexpr std::chrono::seconds headerTimeLimit{10};
    static constexpr std::size_t largestHeader = 32 * 1024;
    static constexpr std::size_t mostConnections = 256;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool finished = false;
    };

    void acceptLoop();
    void serve(int fd);
    void reapFinished(std::unique_lock<std::mutex>& lock);
    HandlerResponse checkFraming(const httplib::Request& request, httplib::Response& response);

    int m_listenFd = -1;
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Connection> m_connections;
    std::size_t m_active = 0;
    HandlerWithResponse m_gate;
};

} // namespace devserver
