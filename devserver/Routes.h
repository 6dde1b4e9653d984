#pragma once

#include <functional>
#include <string>

namespace devserver {

class Accounts;
class DocumentStore;
class HttpListener;

// Puts every endpoint of the service on the HTTP server: the JSON API under "/api/",
// the ciphertext upload under "/upload/", and the reader's web page under "/v/". Replies
// to refusals are {"error": text} with the status that the refusal carries; anything
// unexpected is a bare 500 without details. Bodies are bounded before they are read: the
// upload to its slot's exact length (one at a time per address, a few at a time per
// account), JSON bodies to 64 KiB, sent as application/json and nested at most 32 deep. publicBase gives "http://host:port" for the links' "url". The
// stores must outlive the server.
void installRoutes(HttpListener& server, Accounts& accounts, DocumentStore& documents,
                   std::function<std::string()> publicBase);

} // namespace devserver
