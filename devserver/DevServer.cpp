#include "DevServer.h"

#include "Accounts.h"
#include "BlobStore.h"
#include "Routes.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace devserver {

struct DevServer::Parts {
    explicit Parts(const DevServerOptions& options)
        : accounts(options.passwordIterations)
        , blobs(options.dataFolder)
        , documents(blobs, options.clock)
    {
    }

    Accounts accounts;
    BlobStore blobs;
    DocumentStore documents;
    httplib::Server server;
    std::thread thread;
};

DevServer::DevServer(DevServerOptions options)
    : m_options(std::move(options))
    , m_parts(std::make_unique<Parts>(m_options))
{
    installRoutes(m_parts->server, m_parts->accounts, m_parts->documents);
    // The largest sealed document, and no request body beyond it.
    m_parts->server.set_payload_max_length(static_cast<std::size_t>(DocumentStore::largestDocument) + 16);
    // A reply goes out as two writes (headers, then body): with Nagle's algorithm the body
    // waits for the client's delayed acknowledgement, about 40 ms on a reused connection.
    m_parts->server.set_tcp_nodelay(true);
}

DevServer::~DevServer()
{
    stop();
}

Accounts& DevServer::accounts()
{
    return m_parts->accounts;
}

int DevServer::start()
{
    if (m_parts->thread.joinable())
        return m_port;
    auto& server = m_parts->server;
    if (m_options.port == 0) {
        m_port = server.bind_to_any_port(m_options.host);
        if (m_port <= 0)
            throw std::runtime_error("cannot listen on " + m_options.host);
    } else {
        if (!server.bind_to_port(m_options.host, m_options.port))
            throw std::runtime_error("cannot listen on " + m_options.host + ':'
                                     + std::to_string(m_options.port));
        m_port = m_options.port;
    }
    // Bound sockets already queue connections; the thread only accepts them.
    m_parts->thread = std::thread([&server] { server.listen_after_bind(); });
    return m_port;
}

void DevServer::stop()
{
    if (!m_parts->thread.joinable())
        return;
    // stop() does nothing until the accept loop runs; a quick start-stop must wait for it.
    while (!m_parts->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_parts->server.stop();
    m_parts->thread.join();
}

} // namespace devserver
