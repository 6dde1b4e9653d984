#pragma once

#include "DocumentStore.h"
#include "PdfPages.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace devserver {

class Accounts;

struct DevServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;                     // 0: any free port
    std::filesystem::path dataFolder; // empty: everything in memory
    int passwordIterations = 600'000; // PBKDF2-HMAC-SHA256
    Clock clock = [] {
        return std::chrono::system_clock::now();
    };
    // The program that counts and renders pages in a child process, and how long one
    // such job may take before it is killed.
    std::filesystem::path pdfHelper = PdfPages::defaultHelper();
    std::chrono::milliseconds pdfTimeLimit{5000};
    // How many such jobs may run at once; the others wait in line.
    std::size_t pdfJobsAtOnce = std::max(2u, std::thread::hardware_concurrency());
    // How many connections are served at once; later clients wait to be let in.
    std::size_t connectionsAtOnce = 256;
};

// The local stand-in for the service: the stores and an HTTP server that serves them
// from its own threads. Made and destroyed on one thread; the stores are thread-safe.
// stop() returns promptly whatever the clients and the PDF jobs are doing.
class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and starts serving in the background; returns the port. Throws
    // std::runtime_error when the address cannot be bound.
    int start();
    // Kills the running PDF jobs, ends every connection and waits for the server's
    // threads.
    void stop();

    int port() const { return m_port; }
    const std::string& host() const { return m_options.host; }
    Accounts& accounts();

private:
    struct Parts;
    DevServerOptions m_options;
    std::unique_ptr<Parts> m_parts;
    int m_port = 0;
};

} // namespace devserver
