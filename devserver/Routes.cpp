/*
 * Serves the JSON API and the browser reading pages on an HttpListener. A RouteTable holds
 * references to Accounts and DocumentStore and registers every route's handler. Its gate() screens
 * request bodies by method, path and announced length before any byte is read. Handlers read their
 * bodies through bodyObject and the required or optional member helpers, all of which throw
 * HttpError. guarded() and the handlers' own try blocks turn those errors into a JSON error reply,
 * or into an HTML refusal page under /v/. installRoutes shares one RouteTable among the handlers,
 * the gate and the error handler, and gives unknown routes and stray exceptions a JSON body.
 */
#include "Routes.h"

#include "Accounts.h"
#include "Crypto.h"
#include "DocumentStore.h"
#include "HttpError.h"
#include "HttpListener.h"
#include "UploadsInProgress.h"
#include "ViewerPage.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <regex>

namespace devserver {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Used both as the reply's content type and as the only media type bodyObject accepts.
constexpr const char* jsonType = "application/json";
// The API's bodies are small objects; the largest, a sign-up, is well under a kibibyte.
constexpr std::size_t largestJsonBody = 64 * 1024;
// The parser callback refuses any value nested deeper than this.
constexpr int deepestJson = 32;
// Same pattern as the PUT route, so gate() can recognise an upload before routing; it requires
// exactly 64 lower-case hexadecimal characters.
const std::regex uploadPath(R"(/upload/([0-9a-f]{64}))");

void sendJson(Response& response, int status, const json& body) {
    response.status = status;
    // The body is serialised compactly with dump() and no indentation.
    response.set_content(body.dump(), jsonType);
}

void sendError(Response& response, int status, const std::string& message) {
    // Every JSON error reply has the shape {"error": message}.
    sendJson(response, status, json{{"error", message}});
}

// ISO 8601 in UTC with milliseconds and "Z", e.g. 2025-03-01T10:20:30.123Z.
std::string isoDate(TimePoint time) {
    using namespace std::chrono;
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const std::time_t seconds =
        static_cast<std::time_t>(floor<std::chrono::seconds>(milliseconds).count());
    // floor keeps the fraction between 0 and 999 even before the epoch. For example, -1 ms gives
    // -1 s and a fraction of 999.
    const auto fraction = milliseconds.count() - static_cast<long long>(seconds) * 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // A fraction of 7 gives "1007", so the part after the dot is "007"; a fraction of 123 gives
    // "123".
    const std::string digits = std::to_string(1000 + fraction); // "1xyz": always four digits
    return std::string(text) + '.' + digits.substr(1) + 'Z';
}

// The media type of the request body, lower case, without parameters.
std::string mediaType(const Request& request) {
    std::string type = request.get_header_value("Content-Type");
    // For example, "Application/JSON ; charset=utf-8" becomes "application/json". A missing header
    // gives an empty string, which bodyObject refuses with 415.
    type = type.substr(0, type.find(';'));
    const auto notSpace = [](unsigned char c) {
        return !std::isspace(c);
    };
    type.erase(type.begin(), std::find_if(type.begin(), type.end(), notSpace));
    type.erase(std::find_if(type.rbegin(), type.rend(), notSpace).base(), type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return type;
}

// The request body as a JSON object, or a refusal that says what is wrong with it.
json bodyObject(const Request& request) {
    // The check comes before parsing, so a body of the wrong type is never parsed.
    if (mediaType(request) != jsonType)
        throw HttpError(
            415, "Le corps de la requête doit être du JSON (Content-Type: application/json).");
    // Deep nesting costs an allocation per level and says nothing useful: stop early.
    const json::parser_callback_t depthBound = [](int depth, json::parse_event_t, json&) {
        // The depth reported by the callback is compared strictly, so depth 32 still passes. The
        // HttpError thrown here leaves json::parse and reaches the route's guard.
        if (depth > deepestJson)
            throw HttpError(400, "Le JSON de la requête est trop imbriqué.");
        // Returning true keeps every parsed value; the callback only bounds depth and filters
        // nothing out.
        return true;
    };
    // With exceptions off, malformed JSON gives a discarded value instead of throwing, so it can
    // be checked just below.
    json body = json::parse(request.body, depthBound, false);
    if (body.is_discarded())
        throw HttpError(400, "The request body is not valid JSON");
    if (!body.is_object())
        throw HttpError(400, "The request body must be a JSON object");
    return body;
}

// Marked noreturn, so the helpers below can end on it without returning a value.
[[noreturn]] void badMember(const std::string& key, const char* expected) {
    throw HttpError(400, "Missing or invalid member \"" + key + "\" (expected " + expected + ")");
}

std::string requiredString(const json& body, const std::string& key) {
    const auto found = body.find(key);
    // A member of the wrong type is refused like a missing one; for example, "email": 5 gives 400.
    if (found == body.end() || !found->is_string())
        badMember(key, "a string");
    return found->get<std::string>();
}

bool requiredBool(const json& body, const std::string& key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_boolean())
        badMember(key, "true or false");
    return found->get<bool>();
}

std::int64_t integerValue(const json& value, const std::string& key) {
    // A non-negative number can be stored as unsigned. Values above the int64 maximum, such as
    // 9223372036854775808, are refused rather than wrapped to negative.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            badMember(key, "an integer");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Floating-point values, such as 3.0 or 2.5, are refused as well as strings and booleans.
    badMember(key, "an integer");
}

std::int64_t requiredInteger(const json& body, const std::string& key) {
    const auto found = body.find(key);
    if (found == body.end())
        badMember(key, "an integer");
    // Unlike optionalInteger, a null here goes to integerValue and is refused.
    return integerValue(*found, key);
}

// Missing and null both mean absent.
std::optional<std::int64_t> optionalInteger(const json& body, const std::string& key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null())
        return std::nullopt;
    return integerValue(*found, key);
}

json userJson(const User& user) {
    // The public view of a user; it carries only id, email and name.
    return {{"id", user.id}, {"email", user.email}, {"name", user.name}};
}

json sessionJson(const SignedIn& signedIn) {
    return {{"token", signedIn.token}, {"user", userJson(signedIn.user)}};
}

const char* statusText(DocumentStatus status) {
    switch (status) {
    case DocumentStatus::Pending:
        return "pending";
    case DocumentStatus::Active:
        return "active";
    case DocumentStatus::Destroyed:
        return "destroyed";
    }
    // Reached only for a value outside the enum's three cases.
    return "pending";
}

json shareJson(const ShareLink& link) {
    json out{{"id", link.id},
             {"token", link.token},
             {"watermarkText", link.watermarkText},
             {"viewCount", link.viewCount},
             {"isRevoked", link.isRevoked},
             {"appOnly", link.appOnly},
             {"createdAt", isoDate(link.createdAt)}};
    // Optional limits are left out of the JSON when unset, rather than written as null.
    if (link.maxViews)
        out["maxViews"] = *link.maxViews;
    if (link.expiresAt)
        out["expiresAt"] = isoDate(*link.expiresAt);
    return out;
}

json documentJson(const Document& document) {
    json shares = json::array();
    for (const ShareLink& link : document.shares)
        shares.push_back(shareJson(link));
    // Each document carries its full list of share links as built by shareJson.
    return {{"id", document.id},
            {"name", document.name},
            {"pageCount", document.pageCount},
            {"status", statusText(document.status)},
            {"createdAt", isoDate(document.createdAt)},
            {"shares", std::move(shares)}};
}

json eventJson(const AuditRecord& event) {
    json out{{"eventType", event.eventType}, {"createdAt", isoDate(event.createdAt)}};
    if (event.shareId)
        out["shareId"] = *event.shareId;
    if (event.pageNumber)
        out["pageNumber"] = *event.pageNumber;
    return out;
}

int pageNumber(const Request& request, std::size_t match) {
    // The route's pattern allows at most six digits.
    return std::stoi(request.matches[match].str());
}

void setBrowserHeaders(Response& response) {
    // The link token is in the address: never pass it on, never keep the page.
    response.set_header("Referrer-Policy", "no-referrer");
    // Set on viewer replies so browsers and caches keep no copy of a page or image.
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
}

// The text of a JSON body the error handler writes for a status that arrives without one.
const char* genericMessage(int status) {
    switch (status) {
    case 400:
        return "Bad request";
    case 404:
        return "Not found";
    case 411:
        return "Length required";
    case 413:
        return "Request body too large";
    case 415:
        return "Unsupported media type";
    case 416:
        return "Range not satisfiable";
    default:
        return "Request failed";
    }
}

using Handler = std::function<void(const Request&, Response&)>;

// Turns the refusals thrown by a handler into their JSON reply.
httplib::Server::Handler guarded(Handler handler) {
    // Only HttpError is caught here; any other exception goes on to the exception handler set in
    // installRoutes, which answers 500.
    return [handler = std::move(handler)](const Request& request, Response& response) {
        try {
            handler(request, response);
        } catch (const HttpError& error) {
            sendError(response, error.status(), error.what());
        }
    };
}

// Owns the upload tracker and holds the stores by reference; installRoutes keeps it alive through
// a shared_ptr captured by every handler.
class RouteTable {
public:
    RouteTable(Accounts& accounts, DocumentStore& documents,
               std::function<std::string()> publicBase)
        : m_accounts(accounts)
        , m_documents(documents)
        , m_publicBase(std::move(publicBase)) {}

    // Runs before any body byte is read: a body over its route's bound, or of a length
    // not announced where one is needed, is refused unread.
    httplib::Server::HandlerResponse gate(const Request& request, Response& response,
                                          const HttpListener::BodyFraming& framing) const {
        // GET, HEAD and other methods pass the gate unchecked.
        if (request.method != "POST" && request.method != "PUT" && request.method != "PATCH" &&
            request.method != "DELETE")
            return httplib::Server::HandlerResponse::Unhandled;
        const bool upload = request.method == "PUT" && std::regex_match(request.path, uploadPath);
        // A chunked body announces no length. Only an upload may use it, since its reader bounds
        // the size itself.
        if (framing.chunked && !upload) {
            sendError(response, 411, "Le corps de la requête doit annoncer sa longueur.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // An upload may announce up to the store's document bound plus 16 bytes; every other body
        // is held to largestJsonBody.
        const std::size_t limit =
            upload ? std::size_t(DocumentStore::largestDocument) + 16 : largestJsonBody;
        if (framing.contentLength > limit) {
            sendError(response, 413, "Le corps de la requête est trop volumineux.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // The signed-in user of the request, or a 401.
    User requireUser(const Request& request) const {
        const std::string header = request.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // The prefix is matched exactly, including case. "Bearer abc" yields the token "abc",
        // while "bearer abc" or a bare "Bearer " gives 401.
        if (header.compare(0, prefix.size(), prefix) != 0 || header.size() == prefix.size())
            throw HttpError(401, "Authentification requise.");
        std::optional<User> user = m_accounts.userForToken(header.substr(prefix.size()));
        if (!user)
            throw HttpError(401, "Session invalide ou expirée.");
        return *user;
    }

    void install(HttpListener& server) {
        server.Post("/api/auth/login", guarded([this](const Request& request, Response& response) {
                        const json body = bodyObject(request);
                        // Both members are required to be strings before login is called.
                        const SignedIn signedIn = m_accounts.login(
                            requiredString(body, "email"), requiredString(body, "password"));
                        sendJson(response, 200, sessionJson(signedIn));
                    }));

        server.Post("/api/auth/register",
                    guarded([this](const Request& request, Response& response) {
                        const json body = bodyObject(request);
                        const SignedIn signedIn = m_accounts.registerAccount(
                            requiredString(body, "name"), requiredString(body, "email"),
                            requiredString(body, "password"));
                        // Registration answers 201 with a session, in the same shape as login's
                        // 200.
                        sendJson(response, 201, sessionJson(signedIn));
                    }));

        server.Post(
            "/api/auth/forgot", guarded([](const Request& request, Response& response) {
                const json body = bodyObject(request);
                // The email is only checked to be a string; its value is not used.
                requiredString(body, "email");
                // Same answer whether or not the account exists; this server sends no mail.
                sendJson(response, 200,
                         json{{"message", "Si un compte existe pour cette adresse, un e-mail "
                                          "vient d'être envoyé. (Serveur de développement : aucun "
                                          "e-mail n'est réellement envoyé.)"}});
            }));

        server.Post("/api/account/delete",
                    guarded([this](const Request& request, Response& response) {
                        // The caller is authenticated before the body is read. The account is
                        // deleted first, so a wrong password throws and leaves the documents in
                        // place.
                        const User user = requireUser(request);
                        const json body = bodyObject(request);
                        m_accounts.deleteAccount(user.id, requiredString(body, "password"));
                        m_documents.removeOwner(user.id);
                        sendJson(response, 200, json::object());
                    }));

        server.Get("/api/documents", guarded([this](const Request& request, Response& response) {
                       const User user = requireUser(request);
                       json list = json::array();
                       // Lists only the documents of the signed-in user, each with its share
                       // links.
                       for (const Document& document : m_documents.documentsOf(user.id))
                           list.push_back(documentJson(document));
                       sendJson(response, 200, list);
                   }));

        server.Post(
            "/api/documents/uploads", guarded([this](const Request& request, Response& response) {
                const User user = requireUser(request);
                const json body = bodyObject(request);
                // Size must be a JSON integer; any further bound on it is left to createUpload.
                const UploadSlot slot = m_documents.createUpload(
                    user.id, requiredString(body, "name"), requiredInteger(body, "size"));
                // The upload address is relative and carries the slot's upload token.
                sendJson(response, 201,
                         json{{"id", slot.id}, {"uploadUrl", "/upload/" + slot.uploadToken}});
            }));

        // Reads the body itself, and only once the address is known to take it.
        server.Put(R"(/upload/([0-9a-f]{64}))", [this](const Request& request, Response& response,
                                                       const httplib::ContentReader& reader) {
            try {
                // The path pattern guarantees the token is 64 hex characters.
                const std::string token = request.matches[1].str();
                const std::size_t expected = m_documents.uploadLength(token);
                // An announced length that differs from the slot's expected length is refused
                // before any body byte is read.
                if (request.has_header("Content-Length") &&
                    request.get_header_value<std::uint64_t>("Content-Length") != expected)
                    throw HttpError(400, DocumentStore::uploadLengthMismatch);
                // A body that only trickles must not keep many connections for one address
                // or one account.
                const UploadsInProgress::Place place(m_uploads, token,
                                                     m_documents.uploadOwner(token));
                std::string blob;
                bool tooLong = false;
                const bool whole = reader([&](const char* data, std::size_t size) {
                    // The body is cut off as soon as it would pass the expected length, so it
                    // never grows beyond it.
                    if (blob.size() + size > expected) {
                        tooLong = true;
                        return false;
                    }
                    blob.append(data, size);
                    return true;
                });
                if (tooLong)
                    throw HttpError(400, DocumentStore::uploadLengthMismatch);
                // whole is false when reading was stopped above or could not finish.
                if (!whole)
                    throw HttpError(400, "Le corps de la requête n'a pas pu être lu en entier.");
                m_documents.storeCiphertext(token, std::move(blob));
                sendJson(response, 200, json::object());
            } catch (const HttpError& error) {
                // This handler takes a ContentReader, so guarded() cannot wrap it and the refusal
                // is caught here instead.
                sendError(response, error.status(), error.what());
            }
        });

        server.Post(R"(/api/documents/([^/]+)/finalize)",
                    guarded([this](const Request& request, Response& response) {
                        const User user = requireUser(request);
                        const std::string id = request.matches[1].str();
                        std::string key;
                        std::string iv;
                        try {
                            const json body = bodyObject(request);
                            key = requiredString(body, "key");
                            iv = requiredString(body, "iv");
                        } catch (const HttpError&) {
                            // The client makes a new upload to try again: a refused
                            // document would stay pending for ever.
                            m_documents.discardPending(user.id, id);
                            throw;
                        }
                        const Document document = m_documents.finalize(user.id, id, key, iv);
                        sendJson(response, 200,
                                 json{{"id", document.id},
                                      {"name", document.name},
                                      {"pageCount", document.pageCount}});
                    }));

        server.Post(R"(/api/documents/([^/]+)/share)",
                    guarded([this](const Request& request, Response& response) {
                        const User user = requireUser(request);
                        const json body = bodyObject(request);
                        ShareOptions options;
                        options.watermarkText = requiredString(body, "watermarkText");
                        options.appOnly = requiredBool(body, "appOnly");
                        // A missing or null maxViews or expiresInHours means no such limit.
                        options.maxViews = optionalInteger(body, "maxViews");
                        options.expiresInHours = optionalInteger(body, "expiresInHours");
                        const ShareLink link =
                            m_documents.share(user.id, request.matches[1].str(), options);
                        sendJson(response, 201,
                                 json{{"shareId", link.id},
                                      {"token", link.token},
                                      {"url", m_publicBase() + "/v/" + link.token}});
                    }));

        server.Post(R"(/api/documents/([^/]+)/shares/([^/]+)/revoke)",
                    guarded([this](const Request& request, Response& response) {
                        const User user = requireUser(request);
                        // The first group is the document id and the second the share id.
                        m_documents.revoke(user.id, request.matches[1].str(),
                                           request.matches[2].str());
                        sendJson(response, 200, json::object());
                    }));

        server.Post(R"(/api/documents/([^/]+)/destroy)",
                    guarded([this](const Request& request, Response& response) {
                        const User user = requireUser(request);
                        m_documents.destroy(user.id, request.matches[1].str());
                        sendJson(response, 200, json::object());
                    }));

        server.Get(R"(/api/documents/([^/]+)/audit)",
                   guarded([this](const Request& request, Response& response) {
                       const User user = requireUser(request);
                       json list = json::array();
                       for (const AuditRecord& event :
                            m_documents.audit(user.id, request.matches[1].str()))
                           list.push_back(eventJson(event));
                       sendJson(response, 200, list);
                   }));

        server.Get(R"(/api/documents/([^/]+)/pages/(\d{1,6}))",
                   guarded([this](const Request& request, Response& response) {
                       const User user = requireUser(request);
                       // The page group is 1 to 6 digits; any further range check is left to
                       // pagePng.
                       std::string png = m_documents.pagePng(user.id, request.matches[1].str(),
                                                             pageNumber(request, 2));
                       // Unlike the viewer routes, this route sets only no-store.
                       response.set_header("Cache-Control", "no-store");
                       response.set_content(std::move(png), "image/png");
                   }));

        server.Post("/api/devices", guarded([this](const Request& request, Response& response) {
                        const User user = requireUser(request);
                        const json body = bodyObject(request);
                        const std::string token = requiredString(body, "token");
                        // topic and environment must be strings, but only the token is stored.
                        requiredString(body, "topic");
                        requiredString(body, "environment");
                        if (token.empty())
                            throw HttpError(400, "\"token\" must not be empty");
                        m_accounts.registerDevice(user.id, token);
                        sendJson(response, 200, json::object());
                    }));

        server.Delete(R"(/api/devices/([^/]+))",
                      guarded([this](const Request& request, Response& response) {
                          const User user = requireUser(request);
                          // false from removeDevice becomes a 404.
                          if (!m_accounts.removeDevice(user.id, request.matches[1].str()))
                              throw HttpError(404, "Device not found");
                          sendJson(response, 200, json::object());
                      }));

        installViewer(server);
    }

private:
    void installViewer(HttpListener& server) {
        // Not guarded: refusals here become an HTML page with the error's status instead of JSON.
        server.Get(R"(/v/([^/]+))", [this](const Request& request, Response& response) {
            setBrowserHeaders(response);
            try {
                const std::string token = request.matches[1].str();
                // A HEAD shows nothing: it is answered as an open would be, but uses none.
                if (request.method == "HEAD") {
                    // checkOpenable gets the same refusals as an open, so a HEAD reports the
                    // status an open would have without using one.
                    m_documents.checkOpenable(token);
                    response.set_content(std::string(), "text/html; charset=utf-8");
                    return;
                }
                const ViewerOpening opening = m_documents.open(token);
                // A fresh nonce for each page, so only the page's own scripts carrying it may run.
                const std::string nonce = crypto::randomHex(16);
                response.set_header(
                    "Content-Security-Policy",
                    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                    "connect-src 'self'; script-src 'nonce-" +
                        nonce + "'");
                response.set_content(viewer::documentPage(token, opening, nonce),
                                     "text/html; charset=utf-8");
            } catch (const HttpError& error) {
                response.status = error.status();
                // The refusal page allows no script at all.
                response.set_header("Content-Security-Policy",
                                    "default-src 'none'; style-src 'unsafe-inline'");
                response.set_content(viewer::refusalPage(error.what()), "text/html; charset=utf-8");
            }
        });

        server.Get(R"(/v/([^/]+)/pages/(\d{1,6}))",
                   guarded([this](const Request& request, Response& response) {
                       setBrowserHeaders(response);
                       // An absent "s" parameter is passed on as an empty string.
                       std::string png = m_documents.viewerPagePng(request.matches[1].str(),
                                                                   request.get_param_value("s"),
                                                                   pageNumber(request, 2));
                       response.set_content(std::move(png), "image/png");
                   }));

        server.Post(
            R"(/v/([^/]+)/events)", guarded([this](const Request& request, Response& response) {
                const json body = bodyObject(request);
                const std::string eventType = requiredString(body, "eventType");
                // Only event types the reading page itself reports are recorded.
                if (!viewer::isReportedEvent(eventType))
                    throw HttpError(400, "\"eventType\" is not an event of the reading page");
                // pageNumber is optional; when present it must be an integer.
                const std::optional<std::int64_t> page = optionalInteger(body, "pageNumber");
                m_documents.recordViewerEvent(request.matches[1].str(),
                                              requiredString(body, "session"), eventType, page);
                sendJson(response, 200, json::object());
            }));
    }

    Accounts& m_accounts;
    DocumentStore& m_documents;
    // One tracker shared by all upload requests handled by this table.
    UploadsInProgress m_uploads;
    // The server's own address as configured, never the request's Host header: a link
    // must not point wherever the request said it was sent.
    std::function<std::string()> m_publicBase;
};

} // namespace

void installRoutes(HttpListener& server, Accounts& accounts, DocumentStore& documents,
                   std::function<std::string()> publicBase) {
    // The handlers capture the table; it lives as long as the server's handlers do.
    auto table = std::make_shared<RouteTable>(accounts, documents, std::move(publicBase));
    table->install(server);
    // The gate sees each request with its body framing before the body is read.
    server.setRequestGate([table](const Request& request, Response& response,
                                  const HttpListener::BodyFraming& framing) {
        return table->gate(request, response, framing);
    });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([table](const Request&, Response& response) {
            // Only fills bodies left empty (unknown routes, oversized bodies, ...).
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            // For example, an unknown route's 404 gets {"error": "Not found"}.
            sendError(response, response.status, genericMessage(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Catches whatever escapes a handler, including exceptions guarded() lets through, and answers
    // 500.
    server.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
        // No details leave the server.
        sendError(response, 500, "Internal server error");
    });
}

} // namespace devserver
