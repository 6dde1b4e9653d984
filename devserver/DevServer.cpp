#include "DevServer.h"

#include "Accounts.h"
#include "BlobStore.h"
#include "HttpListener.h"
#include "Routes.h"

namespace devserver {

struct DevServer::Parts {
    explicit Parts(const DevServerOptions& options)
        : accounts(options.passwordIterations)
        , blobs(options.dataFolder)
        , pdf(options.pdfHelper, options.pdfTimeLimit, options.pdfJobsAtOnce)
        , documents(blobs, pdf, options.clock)
        , server(options.connectionsAtOnce) {}

    Accounts accounts;
    BlobStore blobs;
    PdfPages pdf;
    DocumentStore documents;
    HttpListener server;
    std::string publicBase;
};

DevServer::DevServer(DevServerOptions options)
    : m_options(std::move(options))
    , m_parts(std::make_unique<Parts>(m_options)) {
    // A backstop behind the routes' own bounds, which apply before a body is read.
    m_parts->server.set_payload_max_length(
        static_cast<std::size_t>(DocumentStore::largestDocument) + 16);
    installRoutes(m_parts->server, m_parts->accounts, m_parts->documents,
                  // Set once by start(), before any request can arrive.
                  [parts = m_parts.get()] { return parts->publicBase; });
}

DevServer::~DevServer() {
    stop();
}

Accounts& DevServer::accounts() {
    return m_parts->accounts;
}

int DevServer::start() {
    if (m_port != 0)
        return m_port;
    m_port = m_parts->server.open(m_options.host, m_options.port);
    // Bound to every address, the server is reached on loopback from here: no browser
    // opens a link to 0.0.0.0.
    std::string linkHost = m_options.host;
    if (linkHost == "0.0.0.0")
        linkHost = "127.0.0.1";
    else if (linkHost == "::")
        linkHost = "::1";
    const bool ipv6 = linkHost.find(':') != std::string::npos;
    m_parts->publicBase =
        "http://" + (ipv6 ? '[' + linkHost + ']' : linkHost) + ':' + std::to_string(m_port);
    m_parts->server.start();
    return m_port;
}

void DevServer::stop() {
    // A thread waiting for a PDF job sees it end at once.
    m_parts->pdf.stop();
    m_parts->server.stop();
}

} // namespace devserver
