#pragma once

namespace httplib {
class Server;
}

namespace devserver {

class Accounts;
class DocumentStore;

// Puts every endpoint of the service on the HTTP server: the JSON API under "/api/",
// the ciphertext upload under "/upload/", and the reader's web page under "/v/". Replies
// to refusals are {"error": text} with the status that the refusal carries; anything
// unexpected is a bare 500 without details. The stores must outlive the server.
void installRoutes(httplib::Server& server, Accounts& accounts, DocumentStore& documents);

} // namespace devserver
