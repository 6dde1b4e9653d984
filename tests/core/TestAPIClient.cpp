/*
 * Tests APIClient's request routine, its named endpoint calls, uploads and page images against a
 * FakeHttpServer, which queues canned replies and records what arrives, and against a
 * HangUpServer, which drops connections. init gives every test a fresh server, marks the shared
 * FakeConnectivity online and clears the time-outs on the process-wide urlSession, because that
 * session outlives each test. Each data-driven test pairs a _data method that builds rows with a
 * body that queues replies and runs one call to its end through awaitTask or awaitFailure. It then
 * checks the recorded requests and the thrown error's status and message. Counts of arrivals,
 * often taken after a short wait, show which calls are retried and which are never sent again.
 */
#include "core/APIClient.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "core/UrlSession.h"

#include "AwaitTask.h"
#include "FakeConnectivity.h"
#include "FakeHttpServer.h"
#include "HangUpServer.h"

#include <QNetworkReply>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The French text the tests expect whenever a failure carries status 0: lost connections,
// time-outs, refused redirects, and userMessage with no text and status 0.
const QString connectionMessage = QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion.");

// How testStatus expects a reply to end: with a value, with a DecodingError, or with an APIError.
// It is registered with Q_DECLARE_METATYPE below so that it can serve as a QTest column.
enum class Outcome { success, decodingError, apiError };

// The calls that can reach a server that hangs up, by what they send.
enum class Call { signIn, sendGet, sendPost, sendPut, routineGet, routinePost, routineDelete, upload, pageImage };

// Runs one call to its end, whatever it throws.
void runToEnd(QCoro::Task<void> task)
{
    // Every exception is swallowed, because the hang-up tests that use this count only the
    // arrivals at the server, not the way the bare send fails.
    try {
        awaitTask(std::move(task));
    } catch (...) {
    }
}

// Goes straight to the shared urlSession's send, past the APIClient routine, so a test can see how
// often the transfer layer alone reaches a server. The result is dropped. The parameters are taken
// by value, so the coroutine frame keeps its own copies after the caller's temporaries are gone.
QCoro::Task<void> sendOnly(QUrl url, QByteArray method, std::optional<QByteArray> body)
{
    co_await APIClient::urlSession().send(QNetworkRequest(url), method, body, {});
}

// A reply that the test server sends as it is: it compresses JSON, and Qt refuses to inflate
// a body this compressible past 10 MB before any size cap of ours is reached.
FakeResponse uncompressed(int status, QByteArray body)
{
    // Built by hand rather than with FakeResponse::json. Its Content-Type is not a JSON type, so
    // the body leaves byte for byte. testReplyBodyCap, testReplyJustUnderTheCapIsRead and
    // testUploadReplyBodyIsNotRead rely on this to send bodies near or past maxReplyBodySize.
    FakeResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-quorvelle-test")));
    response.body = std::move(body);
    return response;
}

// Turns a task of any value type into a Task<void>, so startCall and awaitFailure can treat every
// call alike. The task is moved in and awaited, its value is dropped, and its exceptions pass on
// to the awaiter.
template <typename T>
QCoro::Task<void> ignoreValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// A non-template form of ignoreValue for tasks of Ignored, used around request<Ignored> calls.
QCoro::Task<void> asVoid(QCoro::Task<Ignored> task)
{
    co_await std::move(task);
}

// Starts one service call of the kind; the calls that send nothing through the routine or
// their own transfer.
QCoro::Task<void> startCall(const APIClient& api, Call call)
{
    // Only the six calls with a case here are service calls. sendGet, sendPost and sendPut go
    // through sendOnly instead, and reaching them throws std::logic_error at once, before any task
    // exists.
    switch (call) {
    case Call::signIn:
        return ignoreValue(api.login(QStringLiteral("e@x.fr"), QStringLiteral("password")));
    case Call::routineGet:
        return ignoreValue(api.audit(QStringLiteral("d")));
    case Call::routinePost:
        // destroy already yields a Task<void>, so it is returned without a wrapper, as upload is
        // below.
        return api.destroy(QStringLiteral("d"));
    case Call::routineDelete:
        // No named call shown here sends DELETE through the routine, so the generic request is
        // used with a fixed device path. testRedirects and
        // testRedirectWhoseConnectionIsLostIsNotSentAgain expect this target, /api/devices/x.
        return asVoid(api.request<Ignored>(QStringLiteral("DELETE"), QStringLiteral("/api/devices/x")));
    case Call::upload:
        return api.upload(QStringLiteral("/up"), QByteArray("ciphertext"));
    case Call::pageImage:
        return ignoreValue(api.pageImage(QStringLiteral("d"), 1));
    default:
        throw std::logic_error("not a service call");
    }
}

} // namespace

// Registering both enums lets QTest::addColumn and QFETCH carry them in the data tables.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Call)

class TestAPIClient : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> server;
    // One FakeConnectivity lives as long as the test object. init hands its address to the shared
    // urlSession, so it must outlive every call a test makes. Tests set offline directly to begin
    // in the offline state.
    FakeConnectivity connectivity;

    // Each test makes a fresh APIClient value aimed at the current server. The token defaults to
    // "tok", and passing std::nullopt gives a client that sends no Authorization header, as the
    // sign-in and forgot-password tests need.
    APIClient client(std::optional<QString> token = QStringLiteral("tok")) const
    {
        return APIClient{.base = server->baseUrl(), .token = std::move(token)};
    }

private Q_SLOTS:
    void init()
    {
        // A new server for each test, so queued replies and recorded requests never carry over
        // from the previous test.
        server = std::make_unique<FakeHttpServer>();
        connectivity.offline = false;
        APIClient::urlSession().setConnectivity(&connectivity);
        // Empty time-outs undo the shorter ones that testTimeouts and
        // testUploadTimingOutWhileOfflineKeepsAClientErrorText set on the session all tests share.
        APIClient::urlSession().setTimeouts({});
    }

    // Resetting the pointer ends the server after each test. Servers that a test builds for itself
    // end with its scope.
    void cleanup() { server.reset(); }

    // The rows show that any number of trailing slashes on the base joins the path with a single
    // slash, and that a path inside the base is kept before the request path. For example, the
    // base plus "//" joined with "/api/documents" is expected to arrive as "/api/documents".
    void testBaseJoining_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("expectedTarget");
        QTest::newRow("no final slash") << QString() << QByteArray("/api/documents");
        QTest::newRow("one final slash") << QStringLiteral("/") << QByteArray("/api/documents");
        QTest::newRow("two final slashes") << QStringLiteral("//") << QByteArray("/api/documents");
        QTest::newRow("base with a path") << QStringLiteral("/service/") << QByteArray("/service/api/documents");
    }

    void testBaseJoining()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, expectedTarget);
        server->enqueueJson(200, "[]");
        APIClient api = client();
        // The suffix is appended to the text of the base URL, so the row's slashes reach APIClient
        // exactly as written.
        api.base = QUrl(server->baseUrl().toString() + suffix);
        // An empty JSON array decodes to an empty list, which also shows that the reply was read.
        const auto documents = awaitTask(api.request<QList<DocumentItem>>(QStringLiteral("GET"), QStringLiteral("/api/documents")));
        QVERIFY(documents.isEmpty());
        // target is the request-line target as the server read it, so it shows exactly what the
        // join produced.
        QCOMPARE(server->requests().at(0).target, expectedTarget);
    }

    // Two optional columns vary independently: whether a token is held and whether a JSON body
    // goes out. An empty token still yields a Bearer header.
    void testHeaders_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<Json::Value>>("body");
        // Empty: no header. The server drops the trailing space of "Bearer " as HTTP allows.
        QTest::addColumn<QByteArray>("expectedAuthorization");
        QTest::addColumn<QByteArray>("expectedBody");          // empty: no body and no Content-Type

        QTest::newRow("no token, no body") << std::optional<QString>() << std::optional<Json::Value>() << QByteArray() << QByteArray();
        QTest::newRow("empty token") << std::optional<QString>(QString()) << std::optional<Json::Value>() << QByteArray("Bearer") << QByteArray();
        // An empty object still counts as a body: "{}" goes out with a JSON Content-Type.
        QTest::newRow("token, empty map") << std::optional<QString>(QStringLiteral("abc")) << std::optional<Json::Value>(Json::Value::object())
                                          << QByteArray("Bearer abc") << QByteArray("{}");
        // Members are inserted as email, size, appOnly, yet the expected bytes list them as
        // appOnly, email, size, with no spaces. The row therefore checks that this object is
        // written in key order rather than insertion order, and that é leaves as UTF-8.
        Json::Value body = Json::Value::object();
        body["email"] = QStringLiteral("é@x.fr");
        body["size"] = 12;
        body["appOnly"] = true;
        QTest::newRow("body of three members") << std::optional<QString>() << std::optional<Json::Value>(body) << QByteArray()
                                               << QByteArray(R"({"appOnly":true,"email":"é@x.fr","size":12})");
    }

    void testHeaders()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<Json::Value>, body);
        QFETCH(QByteArray, expectedAuthorization);
        QFETCH(QByteArray, expectedBody);
        server->enqueueJson(200, "{}");
        // A body picks POST and no body picks GET, so the recorded method also confirms which row
        // ran.
        const QString method = body ? QStringLiteral("POST") : QStringLiteral("GET");
        awaitTask(asVoid(client(token).request<Ignored>(method, QStringLiteral("/api/x"), body)));

        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, method.toLatin1());
        // hasHeader and header are both checked so that an absent header and a present empty one
        // are told apart.
        QCOMPARE(request.hasHeader("Authorization"), !expectedAuthorization.isEmpty());
        QCOMPARE(request.header("Authorization"), expectedAuthorization);
        QCOMPARE(request.body, expectedBody);
        QCOMPARE(request.header("Content-Type"), expectedBody.isEmpty() ? QByteArray() : QByteArray("application/json"));
    }

    // Statuses 200 to 299 succeed only when the body decodes. An empty 204 is a decoding failure,
    // since request<Ignored> still expects JSON. Outside that range, a non-empty string in error
    // becomes the message, some known English texts are replaced by French ones, an empty 401
    // gives the session text, and everything else falls back to "Erreur du serveur (status)."
    void testStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("message");

        QTest::newRow("200 {}") << 200 << QByteArray("{}") << Outcome::success << QString();
        // Ignored accepts any JSON value, an array included.
        QTest::newRow("200 any JSON") << 200 << QByteArray("[1]") << Outcome::success << QString();
        QTest::newRow("204 empty") << 204 << QByteArray() << Outcome::decodingError << QString();
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << Outcome::decodingError << QString();
        // 199 and 300 bracket the success range: both are errors, reported with their own status.
        QTest::newRow("199") << 199 << QByteArray() << Outcome::apiError << QStringLiteral("Erreur du serveur (199).");
        QTest::newRow("300") << 300 << QByteArray() << Outcome::apiError << QStringLiteral("Erreur du serveur (300).");
        QTest::newRow("401 empty") << 401 << QByteArray() << Outcome::apiError << QStringLiteral("Session expirée, reconnectez-vous.");
        QTest::newRow("401 with text") << 401 << QByteArray(R"({"error":"Token revoked"})") << Outcome::apiError << QStringLiteral("Token revoked");
        QTest::newRow("404 mapped") << 404 << QByteArray(R"({"error":"Document not found"})") << Outcome::apiError << QStringLiteral("Document introuvable.");
        QTest::newRow("500 mapped") << 500 << QByteArray(R"({"error":"Document not found"})") << Outcome::apiError << QStringLiteral("Document introuvable.");
        // 407 here comes from the server itself with no Proxy-Authenticate header, and is expected
        // to be reported like any other status.
        QTest::newRow("407 from the server") << 407 << QByteArray("{}") << Outcome::apiError << QStringLiteral("Erreur du serveur (407).");
        // The mapping goes by text, not by status: a 409 carrying the server's login wording gets
        // the app's own French text, with a hyphen and a final stop.
        QTest::newRow("409 login text") << 409 << QByteArray(R"({"error":"Email ou mot de passe incorrect"})") << Outcome::apiError
                                        << QStringLiteral("E-mail ou mot de passe incorrect.");
        // Empty, null and non-string error members all fall back to the generic text, and so do
        // bodies that are not JSON objects (the rows after this one).
        QTest::newRow("503 empty text") << 503 << QByteArray(R"({"error":""})") << Outcome::apiError << QStringLiteral("Erreur du serveur (503).");
        QTest::newRow("503 null text") << 503 << QByteArray(R"({"error":null})") << Outcome::apiError << QStringLiteral("Erreur du serveur (503).");
        QTest::newRow("503 {}") << 503 << QByteArray("{}") << Outcome::apiError << QStringLiteral("Erreur du serveur (503).");
        QTest::newRow("503 HTML") << 503 << QByteArray("<html><body>down</body></html>") << Outcome::apiError << QStringLiteral("Erreur du serveur (503).");
        QTest::newRow("503 number") << 503 << QByteArray(R"({"error":5})") << Outcome::apiError << QStringLiteral("Erreur du serveur (503).");
    }

    void testStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Outcome, outcome);
        QFETCH(QString, message);
        // enqueueJson serves the HTML and empty bodies too. Only the status and the bytes matter
        // to these rows.
        server->enqueueJson(status, body);
        try {
            awaitTask(asVoid(client().request<Ignored>(QStringLiteral("POST"), QStringLiteral("/api/x"), Json::Value::object())));
            QCOMPARE(outcome, Outcome::success);
        } catch (const DecodingError&) {
            QCOMPARE(outcome, Outcome::decodingError);
        } catch (const APIError& error) {
            QCOMPARE(outcome, Outcome::apiError);
            QCOMPARE(error.status, status);
            QCOMPARE(error.message, message);
            QCOMPARE(error.description(), message);
        }
        // Exactly one request for every row: neither an error status nor a decoding failure leads
        // to a retry.
        QCOMPARE(server->requestCount(), 1);
    }

    // A connection dropped mid-body is retried once for GET and never for POST. A GET dropped once
    // succeeds with 2 requests, a GET dropped twice fails after 2, and a POST fails after 1.
    void testLostConnection_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("drops");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("GET dropped once") << QStringLiteral("GET") << 1 << 2 << true;
        QTest::newRow("GET dropped twice") << QStringLiteral("GET") << 2 << 2 << false;
        QTest::newRow("POST dropped") << QStringLiteral("POST") << 1 << 1 << false;
    }

    void testLostConnection()
    {
        QFETCH(QString, method);
        QFETCH(int, drops);
        QFETCH(int, expectedRequests);
        QFETCH(bool, succeeds);
        // The dropped reply carries one event, so if its partial body were decoded the list would
        // not be empty. The success branch checks that it is empty.
        FakeResponse dropped = FakeResponse::json(200, R"([{"eventType":"view","createdAt":"x"}])");
        dropped.dropMidBody = true;
        for (int i = 0; i < drops; ++i)
            server->enqueue(dropped);
        // Two spare good replies are queued, so a third attempt would be served and show up in the
        // count instead of hanging.
        server->enqueueJson(200, "[]");
        server->enqueueJson(200, "[]");

        std::optional<Json::Value> body;
        if (method == u"POST")
            body = Json::Value::object();
        try {
            const auto events = awaitTask(client().request<QList<AuditEvent>>(method, QStringLiteral("/api/x"), body));
            QVERIFY(succeeds);
            QVERIFY(events.isEmpty());
        } catch (const APIError& error) {
            QVERIFY(!succeeds);
            // A lost connection is reported as an APIError with status 0 and the connection text,
            // not as a transport error.
            QCOMPARE(error.status, 0);
            QCOMPARE(error.message, connectionMessage);
        }
        QTest::qWait(100); // a third attempt would have arrived by now
        QCOMPARE(server->requestCount(), expectedRequests);
    }

    // Traced against the time-outs set in testTimeouts. The silent reply waits 3 s before any
    // byte, past the 500 ms request time-out. The trickle sends 66 bytes in 32 pieces with 150 ms
    // between them, about 31 × 150 = 4650 ms in all. Each gap stays under 500 ms, yet the whole
    // passes the 1500 ms resource time-out.
    void testTimeouts_data()
    {
        QTest::addColumn<FakeResponse>("response");
        FakeResponse silent = FakeResponse::json(200, "[]");
        silent.delay = 3s;
        QTest::newRow("no data for the request time-out") << silent;
        FakeResponse trickle = FakeResponse::json(200, QByteArray(64, ' ') + "[]");
        trickle.pieces = 32;
        trickle.pauseBetweenPieces = 150ms;
        QTest::newRow("slow data past the resource time-out") << trickle;
    }

    void testTimeouts()
    {
        QFETCH(FakeResponse, response);
        // The time-outs are set on the shared session, and init puts back the empty defaults for
        // the next test.
        APIClient::urlSession().setTimeouts({.request = 500ms, .resource = 1500ms});
        server->enqueue(response);
        // Both rows must end as the connection error with status 0.
        const auto error = awaitFailure<APIError>(client().request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, connectionMessage);
        QCOMPARE(server->requestCount(), 1); // a time-out is never retried
    }

    // Cancellation is tried while the first request waits, and while the second attempt that
    // follows a dropped GET waits.
    void testCancellationDuringTransfer_data()
    {
        QTest::addColumn<bool>("duringSecondAttempt");
        QTest::newRow("first attempt") << false;
        QTest::newRow("second attempt") << true;
    }

    void testCancellationDuringTransfer()
    {
        QFETCH(bool, duringSecondAttempt);
        if (duringSecondAttempt) {
            // This reply is dropped mid-body, so the routine sends a second attempt, which then
            // meets the slow reply.
            FakeResponse dropped = FakeResponse::json(200, "[[[[[[[[]]]]]]]]");
            dropped.dropMidBody = true;
            server->enqueue(dropped);
        }
        FakeResponse slow = FakeResponse::json(200, "[]");
        // 20 s is far beyond the 5 s wait below, so only the stop request can end the call in
        // time.
        slow.delay = 20s;
        server->enqueue(slow);

        std::stop_source stop;
        APIClient api = client();
        api.cancellation = stop.get_token();
        bool cancelled = false;
        bool finished = false;
        // The coroutine keeps its own copy of api in its frame and writes to the test's two flags
        // through references. QCoro tasks start at once, so the request goes out while the test
        // waits on the server below.
        auto task = [](APIClient api, bool& cancelled, bool& finished) -> QCoro::Task<void> {
            try {
                co_await api.request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x"));
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (...) {
            }
            finished = true;
        }(api, cancelled, finished);

        // Waits until the request to be cancelled has reached the server, so the stop lands
        // mid-transfer.
        QVERIFY(server->waitForRequests(duringSecondAttempt ? 2 : 1));
        QVERIFY(!finished);
        stop.request_stop();
        // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it polls, which lets the coroutine
        // resume, catch CancellationError and set finished.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        QVERIFY(cancelled);
    }

    // While offline, the routine waits before it sends. A stop after 100 ms must end that wait
    // with CancellationError, with no request made at all.
    void testCancellationWhileWaitingForConnectivity()
    {
        connectivity.offline = true;
        server->enqueueJson(200, "[]");
        std::stop_source stop;
        APIClient api = client();
        api.cancellation = stop.get_token();
        QTimer::singleShot(100ms, [&stop] { stop.request_stop(); });
        QVERIFY(awaitFailure<CancellationError>(api.request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x"))));
        QCOMPARE(server->requestCount(), 0);
    }

    void testWaitsForConnectivity()
    {
        connectivity.offline = true;
        server->enqueueJson(200, "[]");
        // The check inside the timer proves that nothing was sent while offline. Going online
        // through setOffline then lets the waiting request go out, and exactly one request
        // arrives.
        QTimer::singleShot(100ms, [this] {
            QCOMPARE(server->requestCount(), 0);
            connectivity.setOffline(false);
        });
        const auto events = awaitTask(client().request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x")));
        QVERIFY(events.isEmpty());
        QCOMPARE(server->requestCount(), 1);
    }

    // Only the row tagged "valid" decodes. Each other row breaks one rule of the sign-in reply: a
    // required string is missing, null or a number, user is not an object, or plan is not a
    // string.
    void testDecodeFailures_data()
    {
        QTest::addColumn<QByteArray>("reply");
        const QByteArray user = R"("user":{"id":"u","email":"e@x.fr","name":"N"})";
        QTest::newRow("valid") << QByteArray(R"({"token":"t",)" + user + "}");
        QTest::newRow("email missing") << QByteArray(R"({"token":"t","user":{"id":"u","name":"N"}})");
        QTest::newRow("token null") << QByteArray(R"({"token":null,)" + user + "}");
        QTest::newRow("token a number") << QByteArray(R"({"token":5,)" + user + "}");
        QTest::newRow("user an array") << QByteArray(R"({"token":"t","user":[]})");
        QTest::newRow("plan a number") << QByteArray(R"({"token":"t","user":{"id":"u","email":"e","name":"N","plan":1}})");
    }

    void testDecodeFailures()
    {
        QFETCH(QByteArray, reply);
        server->enqueueJson(200, reply);
        // Rows are told apart by their tag, so renaming the valid row would turn it into an
        // expected failure.
        const bool valid = QByteArray(QTest::currentDataTag()) == "valid";
        try {
            const Session session = awaitTask(client(std::nullopt).login(QStringLiteral("e@x.fr"), QStringLiteral("pw")));
            QVERIFY(valid);
            QCOMPARE(session.token, QStringLiteral("t"));
            QCOMPARE(session.user.email, QStringLiteral("e@x.fr"));
            // A plan absent from the reply gives an empty optional, not an error.
            QVERIFY(!session.user.plan);
        } catch (const DecodingError& error) {
            QVERIFY2(!valid, error.what());
            QVERIFY(!error.description().isEmpty());
        }
    }

    // What a screen shows for a reply that does not decode is one French text; what went
    // wrong stays in the error's detail.
    void testUndecodableReplyIsToldInFrench_data()
    {
        // detail holds only a fragment of the parser's English text and is checked with contains,
        // so the rest of that wording may differ.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("detail"); // a part of the detail
        QTest::newRow("not JSON") << QByteArray("no") << QStringLiteral("malformed JSON at byte 0");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("unexpected end");
        // These last two replies are valid JSON. Only the CreatedShare shape fails, on its shareId
        // member.
        QTest::newRow("member missing") << QByteArray(R"({"token":"t","url":"u"})") << QStringLiteral("member 'shareId': is missing");
        QTest::newRow("member of another type") << QByteArray(R"({"shareId":1,"token":"t","url":"u"})") << QStringLiteral("member 'shareId': type must be string");
    }

    void testUndecodableReplyIsToldInFrench()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, detail);
        server->enqueueJson(200, reply);
        const auto error = awaitFailure<DecodingError>(ignoreValue(client().request<CreatedShare>(QStringLiteral("POST"), QStringLiteral("/api/documents/d/share"), Json::Value::object())));
        QVERIFY(error);
        QCOMPARE(error->description(), QStringLiteral("La réponse du serveur est illisible."));
        // describeError is expected to give the same French text as the error's own description,
        // while the detail keeps the parser's text.
        QCOMPARE(describeError(*error), QStringLiteral("La réponse du serveur est illisible."));
        QVERIFY2(error->detail().contains(detail), qPrintable(error->detail()));
    }

    // pageCount must be an exact integer within the qint64 range. Fractions and exponents are
    // accepted only when the written value is integral. Leading zeros and a bare dot are refused
    // as malformed JSON. Values are not read through a double: 9007199254740993 is 2^53 + 1, which
    // a double cannot hold, yet it is expected exactly, even when written with .0.
    void testIntegers_data()
    {
        QTest::addColumn<QByteArray>("pageCount");
        QTest::addColumn<std::optional<qint64>>("expected"); // none: the reply does not decode
        using Count = std::optional<qint64>;
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("zero") << QByteArray("0") << Count(0);
        QTest::newRow("negative") << QByteArray("-7") << Count(-7);
        QTest::newRow("leading zero") << QByteArray("07") << Count();
        QTest::newRow("dot without digits") << QByteArray("5.") << Count();
        QTest::newRow("eighteen digits")
            << QByteArray("999999999999999999") << Count(999999999999999999);
        QTest::newRow("nineteen digits")
            << QByteArray("1234567890123456789") << Count(1234567890123456789);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << Count(max);
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << Count(min);
        QTest::newRow("one past the largest") << QByteArray("9223372036854775808") << Count();
        QTest::newRow("one past the smallest") << QByteArray("-9223372036854775809") << Count();
        QTest::newRow("above 2^53, exact") << QByteArray("9007199254740993") << Count(9007199254740993);
        QTest::newRow("above 2^53 with a fraction") << QByteArray("9007199254740993.0") << Count(9007199254740993);
        // A double would round this to 1, but the written value has a fraction, so it is refused.
        QTest::newRow("fraction a double rounds away") << QByteArray("1.0000000000000001") << Count();
        QTest::newRow("fraction") << QByteArray("2.5") << Count();
        QTest::newRow("integral fraction") << QByteArray("3.0") << Count(3);
        QTest::newRow("exponent") << QByteArray("1e3") << Count(1000);
        QTest::newRow("exponent with a fraction") << QByteArray("1.5E1") << Count(15);
        // 12e-1 is 1.2, which is not integral.
        QTest::newRow("negative exponent") << QByteArray("12e-1") << Count();
        // 9.223372036854775807e18 is exactly the largest qint64, so the exponent must be applied
        // to the digits themselves. One more in the last digit is out of range.
        QTest::newRow("largest written with an exponent") << QByteArray("9.223372036854775807e18") << Count(max);
        QTest::newRow("past the largest with an exponent") << QByteArray("9.223372036854775808e18") << Count();
        // Negative zero is taken as 0.
        QTest::newRow("negative zero") << QByteArray("-0.0") << Count(0);
        // 1e300 is integral but far past the range.
        QTest::newRow("huge exponent") << QByteArray("1e300") << Count();
    }

    void testIntegers()
    {
        QFETCH(QByteArray, pageCount);
        QFETCH(std::optional<qint64>, expected);
        // The number is spliced into an otherwise valid finalize reply, so only pageCount can make
        // the decoding fail.
        server->enqueueJson(200, R"({"id":"d","name":"n","pageCount":)" + pageCount + "}");
        try {
            const auto document = awaitTask(client().finalize(QStringLiteral("d"), QStringLiteral("k"), QStringLiteral("i")));
            QVERIFY(expected);
            QCOMPARE(document.pageCount, *expected);
        } catch (const DecodingError& error) {
            QVERIFY2(!expected, error.what());
        }
    }

    // 100 000 nested arrays form well-formed JSON. The decoder is expected to refuse it with a
    // DecodingError instead of descending that deep.
    void testDeepNestingIsRefused()
    {
        server->enqueueJson(200, QByteArray(100'000, '[') + QByteArray(100'000, ']'));
        QVERIFY(awaitFailure<DecodingError>(ignoreValue(client().request<Ignored>(QStringLiteral("POST"), QStringLiteral("/api/x"), Json::Value::object()))));
    }

    // Each operation number is a case of the switch in testEndpoints. Each row pins down the
    // method, target and exact body bytes of one named call. The bodies show keys in order, the
    // password sent untrimmed as " p ", and empty objects for destroy and revoke.
    void testEndpoints_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        const QByteArray auth = R"({"token":"t","user":{"id":"u","email":"e","name":"N"}})";
        QTest::newRow("login") << 0 << auth << QByteArray("POST") << QByteArray("/api/auth/login") << QByteArray(R"({"email":"e","password":" p "})");
        QTest::newRow("register") << 1 << auth << QByteArray("POST") << QByteArray("/api/auth/register") << QByteArray(R"({"email":"e","name":"N","password":" p "})");
        QTest::newRow("delete account") << 2 << QByteArray("{}") << QByteArray("POST") << QByteArray("/api/account/delete") << QByteArray(R"({"password":" p "})");
        QTest::newRow("audit") << 3 << QByteArray("[]") << QByteArray("GET") << QByteArray("/api/documents/d1/audit") << QByteArray();
        QTest::newRow("destroy") << 4 << QByteArray("{}") << QByteArray("POST") << QByteArray("/api/documents/d1/destroy") << QByteArray("{}");
        QTest::newRow("revoke") << 5 << QByteArray("{}") << QByteArray("POST") << QByteArray("/api/documents/d1/shares/tk/revoke") << QByteArray("{}");
        QTest::newRow("upload slot") << 6 << QByteArray(R"({"id":"d","uploadUrl":"/u"})") << QByteArray("POST") << QByteArray("/api/documents/uploads")
                                     << QByteArray(R"({"name":"a.pdf","size":1234})");
        QTest::newRow("finalize") << 7 << QByteArray(R"({"id":"d","name":"n","pageCount":2})") << QByteArray("POST") << QByteArray("/api/documents/d1/finalize")
                                  << QByteArray(R"({"iv":"0f","key":"a1"})");
        // The device call adds the topic itself; only the token and the environment are passed.
        QTest::newRow("device") << 8 << QByteArray("{}") << QByteArray("POST") << QByteArray("/api/devices")
                                << QByteArray(R"({"environment":"production","token":"dev","topic":"app.quorvelle.ios"})");
        QTest::newRow("device removal") << 9 << QByteArray("{}") << QByteArray("DELETE") << QByteArray("/api/devices/dev") << QByteArray();
        // Ids are escaped as a single path segment. "a/b?c" becomes a%2Fb%3Fc, and "../x" keeps
        // its dots but has its slash escaped, so neither changes the shape of the path.
        QTest::newRow("id holding a slash") << 10 << QByteArray("[]") << QByteArray("GET") << QByteArray("/api/documents/a%2Fb%3Fc/audit") << QByteArray();
        QTest::newRow("id of dots and a slash") << 11 << QByteArray("[]") << QByteArray("GET") << QByteArray("/api/documents/..%2Fx/audit") << QByteArray();
    }

    void testEndpoints()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        server->enqueueJson(200, reply);
        const APIClient api = client();
        const QString d1 = QStringLiteral("d1");
        const QString password = QStringLiteral(" p ");
        switch (operation) {
        case 0: awaitTask(api.login(QStringLiteral("e"), password)); break;
        case 1: awaitTask(api.registerAccount(QStringLiteral("N"), QStringLiteral("e"), password)); break;
        case 2: awaitTask(api.deleteAccount(password)); break;
        case 3: awaitTask(api.audit(d1)); break;
        case 4: awaitTask(api.destroy(d1)); break;
        case 5: awaitTask(api.revoke(d1, QStringLiteral("tk"))); break;
        case 6: awaitTask(api.createUpload(QStringLiteral("a.pdf"), 1234)); break;
        case 7: awaitTask(api.finalize(d1, QStringLiteral("a1"), QStringLiteral("0f"))); break;
        case 8: awaitTask(api.registerDevice(QStringLiteral("dev"), QStringLiteral("production"))); break;
        // Case 9 builds the path itself with pathSegment, which checks that the routine sends
        // DELETE with no body and no Content-Type.
        case 9: awaitTask(asVoid(api.request<Ignored>(QStringLiteral("DELETE"), QStringLiteral("/api/devices/") + APIClient::pathSegment(QStringLiteral("dev"))))); break;
        case 10: awaitTask(api.audit(QStringLiteral("a/b?c"))); break;
        case 11: awaitTask(api.audit(QStringLiteral("../x"))); break;
        }
        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.body, body);
        // Content-Type must appear exactly when there is a body.
        QCOMPARE(request.hasHeader("Content-Type"), !body.isEmpty());
    }

    // Ids made only of dots would be dot segments, which URL resolution removes.
    void testDotSegmentIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("..") << QStringLiteral("..");
        QTest::newRow(".") << QStringLiteral(".");
    }

    void testDotSegmentIdsAreRefused()
    {
        QFETCH(QString, id);
        // These ids are refused before any request, with status 0 and the address text. The page
        // image call is refused too, and the server sees nothing.
        const auto error = awaitFailure<APIError>(client().audit(id));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, QStringLiteral("Adresse invalide."));
        QVERIFY(awaitFailure<APIError>(client().pageImage(id, 1)));
        QCOMPARE(server->requestCount(), 0);
    }

    // The answer is the server's message when it is a string, the built-in French text when the
    // message is missing or null, and empty when the message is empty. Texts of 501 characters or
    // more are cut to 499 plus an ellipsis, so the result never exceeds 500 characters.
    void testForgotPassword_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");
        const QString builtIn = QStringLiteral("Si un compte existe pour cette adresse, un e-mail vient d'être envoyé.");
        QTest::newRow("{}") << QByteArray("{}") << builtIn;
        QTest::newRow("null message") << QByteArray(R"({"message":null})") << builtIn;
        QTest::newRow("empty message") << QByteArray(R"({"message":""})") << QString();
        QTest::newRow("own message") << QByteArray(R"({"message":"Check your inbox"})") << QStringLiteral("Check your inbox");
        QTest::newRow("message of 500 characters") << QByteArray(R"({"message":")" + QByteArray(500, 'm') + R"("})")
                                                   << QString(500, u'm');
        QTest::newRow("message of 501 characters, cut") << QByteArray(R"({"message":")" + QByteArray(501, 'm') + R"("})")
                                                        << QString(499, u'm') + QChar(0x2026);
    }

    void testForgotPassword()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        server->enqueueJson(200, reply);
        // forgotPassword is called without a token, and its body carries the address alone.
        const QString answer = awaitTask(client(std::nullopt).forgotPassword(QStringLiteral("e@x.fr")));
        QCOMPARE(answer, expected);
        QCOMPARE(server->requests().at(0).body, QByteArray(R"({"email":"e@x.fr"})"));
    }

    // A relative uploadUrl is joined to the base like a request path. An absolute one ignores the
    // base: base "/ignored" with "%1/abs?sig=1" arrives as /abs?sig=1. 200, 201 and 204 are all
    // success, 413 gives the French upload text with that status, and a file URL or a malformed
    // one is refused with nothing sent.
    void testUpload_data()
    {
        QTest::addColumn<QString>("baseSuffix");
        QTest::addColumn<QString>("uploadUrl"); // "%1" stands for the server's origin
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedTarget"); // empty: nothing sent
        QTest::addColumn<QString>("expectedError");     // empty: success
        QTest::newRow("path, base without slash") << QString() << QStringLiteral("/up/1") << 200 << QByteArray("/up/1") << QString();
        // The address is "<base>//up/1"; Qt writes its request line with a single leading "/".
        QTest::newRow("path, base with slash") << QStringLiteral("/") << QStringLiteral("/up/1") << 201 << QByteArray("/up/1") << QString();
        QTest::newRow("absolute") << QStringLiteral("/ignored") << QStringLiteral("%1/abs?sig=1") << 204 << QByteArray("/abs?sig=1") << QString();
        QTest::newRow("refused") << QString() << QStringLiteral("/up/1") << 413 << QByteArray("/up/1")
                                 << QStringLiteral("L'envoi du fichier chiffré a échoué (413).");
        QTest::newRow("file scheme") << QString() << QStringLiteral("file:///tmp/quorvelle-upload") << 200 << QByteArray()
                                     << QStringLiteral("Adresse d'envoi invalide.");
        QTest::newRow("not a URL") << QString() << QStringLiteral("http://exa mple/") << 200 << QByteArray()
                                   << QStringLiteral("Adresse d'envoi invalide.");
    }

    void testUpload()
    {
        QFETCH(QString, baseSuffix);
        QFETCH(QString, uploadUrl);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedTarget);
        QFETCH(QString, expectedError);
        server->enqueueJson(status, "{}");
        APIClient api = client(QStringLiteral("secret-token"));
        api.base = QUrl(server->baseUrl().toString() + baseSuffix);
        // The blob holds NUL and 0xFF bytes, with an explicit length of 2 + 10 + 1 = 13 so that
        // the leading NUL does not end it. The server must receive it byte for byte as
        // octet-stream.
        const QByteArray blob("\x00\x01" "ciphertext" "\xff", 13);
        try {
            // Only the absolute row contains %1, which is filled with the live server's origin.
            awaitTask(api.upload(uploadUrl.contains(u'%') ? uploadUrl.arg(server->baseUrl().toString()) : uploadUrl, blob));
            QVERIFY(expectedError.isEmpty());
        } catch (const APIError& error) {
            QCOMPARE(error.message, expectedError);
            // Refused addresses report status 0, and uploads that were sent report the server's
            // status.
            QCOMPARE(error.status, expectedTarget.isEmpty() ? 0 : status);
        }
        if (expectedTarget.isEmpty()) {
            QCOMPARE(server->requestCount(), 0);
            // The file row's target must not have been written to disk.
            QVERIFY(!QFile::exists(QStringLiteral("/tmp/quorvelle-upload")));
            return;
        }
        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.target, expectedTarget);
        QCOMPARE(request.body, blob);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        // An upload never carries the bearer token, even though this client holds "secret-token".
        QVERIFY(!request.hasHeader("Authorization"));
    }

    // Unlike routine calls, an upload whose reply is dropped throws a NetworkError with a text of
    // its own, and it is sent only once.
    void testUploadTransportFailureKeepsTheClientError()
    {
        FakeResponse dropped = FakeResponse::json(200, QByteArray(100, 'x'));
        dropped.dropMidBody = true;
        server->enqueue(dropped);
        const auto error = awaitFailure<NetworkError>(client().upload(QStringLiteral("/up"), QByteArray("abc")));
        QVERIFY(error);
        QVERIFY(!error->description().isEmpty());
        QCOMPARE(server->requestCount(), 1);
    }

    void testUploadWhoseConnectionIsLostReadsAsALostConnection()
    {
        // The server read the whole upload and hung up before any reply byte.
        HangUpServer hangUp;
        // This client has no token, so nothing about the hang-up depends on authorization.
        const APIClient api{.base = hangUp.baseUrl(), .token = std::nullopt};
        const auto lost = awaitFailure<NetworkError>(api.upload(QStringLiteral("/up"), QByteArray("ciphertext")));
        QVERIFY(lost);

        // A connection dropped in the middle of the reply.
        FakeResponse dropped = FakeResponse::json(200, QByteArray(100, 'x'));
        dropped.dropMidBody = true;
        server->enqueue(dropped);
        const auto droppedMidReply = awaitFailure<NetworkError>(client().upload(QStringLiteral("/up"), QByteArray("abc")));
        QVERIFY(droppedMidReply);

        // Both ways of losing the connection must read the same to the user. The hang-up case
        // carries Qt's RemoteHostClosedError code, and the upload reached that server once.
        QCOMPARE(lost->code, int(QNetworkReply::RemoteHostClosedError));
        QCOMPARE(lost->description(), droppedMidReply->description());
        QCOMPARE(hangUp.totalArrivals(), 1);
    }

    // Builds 4 calls × 2 statuses × 4 challenge sets = 32 rows. A newline in a challenge splits it
    // into two headers, and the row name shows the newline as "and".
    void testAuthenticationChallenges_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("challenge");
        const QList<std::pair<Call, const char*>> calls = {
            {Call::routineGet, "routine GET"},
            {Call::routinePost, "routine POST"},
            {Call::pageImage, "page image"},
            {Call::upload, "upload"},
        };
        for (const auto& [call, callName] : calls) {
            for (const int status : {401, 407}) {
                for (const char* challenge : {"NTLM", "Negotiate", "Negotiate\nNTLM", "Basic realm=\"q\""}) {
                    const QByteArray name = QByteArray(callName) + " " + QByteArray::number(status) + " "
                        + QByteArray(challenge).replace('\n', " and ");
                    QTest::newRow(name.constData()) << call << status << QByteArray(challenge);
                }
            }
        }
    }

    void testAuthenticationChallenges()
    {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QByteArray, challenge);
        // The same refusal is queued twice with a good reply after it, so any attempt to answer
        // the challenge and resend would be served and counted.
        FakeResponse refusal = FakeResponse::json(status, R"({"error":"Accès refusé par le serveur"})");
        // One header per challenge, as a server that offers several sends them.
        for (const QByteArray& oneChallenge : challenge.split('\n'))
            refusal.headers.append(qMakePair(status == 401 ? QByteArray("WWW-Authenticate") : QByteArray("Proxy-Authenticate"), oneChallenge));
        server->enqueue(refusal);
        server->enqueue(refusal);
        server->enqueueJson(200, "[]");

        // Each call must fail on the first refusal with the refusal's own status, 401 or 407.
        const auto error = awaitFailure<APIError>(startCall(client(), call));
        QVERIFY(error);
        QCOMPARE(error->status, status);
        // The upload never reads its reply body; the other calls take the server's text.
        QCOMPARE(error->message, call == Call::upload
                     ? QStringLiteral("L'envoi du fichier chiffré a échoué (%1).").arg(status)
                     : QStringLiteral("Accès refusé par le serveur"));
        QTest::qWait(100); // a further send would have arrived by now
        QCOMPARE(server->requestCount(), 1);
        // No credentials are offered for any scheme: one request, no Proxy-Authorization, and only
        // the bearer token the client already had, which an upload does not send.
        QVERIFY(!server->requests().at(0).hasHeader("Proxy-Authorization"));
        QCOMPARE(server->requests().at(0).header("Authorization"),
                 call == Call::upload ? QByteArray() : QByteArray("Bearer tok"));
    }

    // A page image succeeds only on 200. Other 2xx statuses such as 201 and 204 are errors of that
    // status, a 404 text is mapped, and a dropped connection gives the connection error with
    // status 0.
    void testPageImage_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<int>("expectedStatus");  // -1: success
        QTest::addColumn<QString>("expectedMessage");
        FakeResponse png;
        png.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
        // The eight bytes of the PNG signature followed by a marker, 15 bytes in all. The length
        // is given explicitly because the signature is not text.
        png.body = QByteArray("\x89PNG\r\n\x1a\n-image-", 15);
        QTest::newRow("200") << png << -1 << QString();
        QTest::newRow("204") << FakeResponse::json(204, QByteArray()) << 204 << QStringLiteral("Erreur du serveur (204).");
        QTest::newRow("201") << FakeResponse::json(201, QByteArray("x")) << 201 << QStringLiteral("Erreur du serveur (201).");
        QTest::newRow("404 mapped") << FakeResponse::json(404, R"({"error":"Document not found"})") << 404 << QStringLiteral("Document introuvable.");
        FakeResponse dropped = png;
        dropped.dropMidBody = true;
        QTest::newRow("connection lost") << dropped << 0 << connectionMessage;
    }

    void testPageImage()
    {
        QFETCH(FakeResponse, response);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedMessage);
        server->enqueue(response);
        // The reply is queued twice so a retry would be served and counted. The count below
        // expects one request.
        server->enqueue(response);
        try {
            const QByteArray image = awaitTask(client().pageImage(QStringLiteral("d1"), 3));
            QCOMPARE(expectedStatus, -1);
            QCOMPARE(image, response.body);
        } catch (const APIError& error) {
            QCOMPARE(error.status, expectedStatus);
            QCOMPARE(error.message, expectedMessage);
        }
        QTest::qWait(50);
        QCOMPARE(server->requestCount(), 1); // never retried
        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.target, QByteArray("/api/documents/d1/pages/3"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        // A GET with no body carries no Content-Type.
        QVERIFY(!request.hasHeader("Content-Type"));
    }

    // userMessage is tested directly. Known English texts become French only on an exact match,
    // case and final stop included. No text or empty text falls back by status. Long texts are cut
    // to 499 characters plus an ellipsis.
    void testUserMessage_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("expected");
        using Text = std::optional<QString>;
        QTest::newRow("destroyed") << Text(QStringLiteral("Document has been destroyed")) << qint64(410) << QStringLiteral("Ce document a été détruit.");
        QTest::newRow("revoked") << Text(QStringLiteral("This link has been revoked")) << qint64(403) << QStringLiteral("Ce lien a été révoqué.");
        QTest::newRow("link not found") << Text(QStringLiteral("Share link not found")) << qint64(404) << QStringLiteral("Lien introuvable.");
        QTest::newRow("expired") << Text(QStringLiteral("This link has expired")) << qint64(410) << QStringLiteral("Ce lien a expiré.");
        QTest::newRow("password") << Text(QStringLiteral("Mot de passe incorrect")) << qint64(403) << QStringLiteral("Mot de passe incorrect.");
        QTest::newRow("other case") << Text(QStringLiteral("document not found")) << qint64(404) << QStringLiteral("document not found");
        QTest::newRow("final stop") << Text(QStringLiteral("Document not found.")) << qint64(404) << QStringLiteral("Document not found.");
        QTest::newRow("no text, 0") << Text() << qint64(0) << connectionMessage;
        QTest::newRow("empty text, 401") << Text(QString()) << qint64(401) << QStringLiteral("Session expirée, reconnectez-vous.");
        QTest::newRow("no text, 502") << Text() << qint64(502) << QStringLiteral("Erreur du serveur (502).");
        QTest::newRow("500 characters, whole") << Text(QString(500, u'x')) << qint64(500) << QString(500, u'x');
        // In the next row, 498 x's followed by two emoji make 502 UTF-16 units. Cutting at 499
        // would split the first pair, so the cut falls after 498 units, and the ellipsis follows.
        QTest::newRow("10 MB text, cut") << Text(QString(10'000'000, u'x')) << qint64(500) << QString(499, u'x') + QChar(0x2026);
        // A character written as two UTF-16 units is never split at the cut.
        QTest::newRow("cut before a surrogate pair") << Text(QString(498, u'x') + QStringLiteral("😀😀")) << qint64(500)
                                                     << QString(498, u'x') + QChar(0x2026);
    }

    void testUserMessage()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, status);
        QFETCH(QString, expected);
        QCOMPARE(APIClient::userMessage(text, status), expected);
    }

    // For each call, how often a server that hangs up at once is reached. Each bare send and each
    // named call arrives once, and the routine GET arrives twice because it retries once after a
    // lost connection.
    void testEachCallReachesAServerThatHangsUpOnlyOnce_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("expectedArrivals");
        QTest::newRow("sign-in POST") << Call::signIn << QByteArray("POST") << 1;
        QTest::newRow("bare GET") << Call::sendGet << QByteArray("GET") << 1;
        QTest::newRow("bare POST") << Call::sendPost << QByteArray("POST") << 1;
        QTest::newRow("bare PUT") << Call::sendPut << QByteArray("PUT") << 1;
        // The routine's own second attempt, and no more.
        QTest::newRow("routine GET") << Call::routineGet << QByteArray("GET") << 2;
        QTest::newRow("upload PUT") << Call::upload << QByteArray("PUT") << 1;
        QTest::newRow("page image GET") << Call::pageImage << QByteArray("GET") << 1;
    }

    void testEachCallReachesAServerThatHangsUpOnlyOnce()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(int, expectedArrivals);
        HangUpServer hangUp;
        const APIClient api{.base = hangUp.baseUrl(), .token = QStringLiteral("tok")};
        const QUrl url(hangUp.baseUrl().toString() + QStringLiteral("/api/x"));
        switch (call) {
        case Call::signIn: {
            const auto error = awaitFailure<APIError>(ignoreValue(api.login(QStringLiteral("e@x.fr"), QStringLiteral("pw"))));
            QVERIFY(error);
            QCOMPARE(error->status, 0);
            QCOMPARE(error->message, connectionMessage);
            break;
        }
        case Call::sendGet:
            // Bare sends run through runToEnd, since the form of their failure is not under test
            // here.
            runToEnd(sendOnly(url, "GET", std::nullopt));
            break;
        case Call::sendPost:
            runToEnd(sendOnly(url, "POST", QByteArray("{}")));
            break;
        case Call::sendPut:
            runToEnd(sendOnly(url, "PUT", QByteArray("blob")));
            break;
        case Call::routineGet: {
            const auto error = awaitFailure<APIError>(ignoreValue(api.audit(QStringLiteral("d"))));
            QVERIFY(error);
            QCOMPARE(error->status, 0);
            break;
        }
        case Call::upload:
            QVERIFY(awaitFailure<NetworkError>(api.upload(QStringLiteral("/up"), QByteArray("ciphertext"))));
            break;
        case Call::pageImage: {
            const auto error = awaitFailure<APIError>(ignoreValue(api.pageImage(QStringLiteral("d"), 1)));
            QVERIFY(error);
            QCOMPARE(error->message, connectionMessage);
            break;
        }
        default:
            QFAIL("no such row");
        }
        QTest::qWait(200); // a further attempt would have arrived by now
        // Counting by method and in total shows that no attempt went out with another method.
        QCOMPARE(hangUp.arrivals(method), expectedArrivals);
        QCOMPARE(hangUp.totalArrivals(), expectedArrivals);
    }

    // The transfer layer itself reports the hang-up as connectionLost.
    void testSendResultOfAServerThatHangsUp()
    {
        HangUpServer hangUp;
        const TransferResult result = awaitTask(APIClient::urlSession().send(
            QNetworkRequest(QUrl(hangUp.baseUrl().toString() + QStringLiteral("/x"))), "POST", QByteArray("{}"), {}));
        QCOMPARE(result.failure, TransferResult::Failure::connectionLost);
    }

    void testKeepAliveStaysForSuccessfulCalls()
    {
        // Several calls in a row succeed one after another with the single-use bodies.
        for (int i = 0; i < 3; ++i)
            server->enqueueJson(200, "[]");
        for (int i = 0; i < 3; ++i)
            QVERIFY(awaitTask(client().audit(QStringLiteral("d"))).isEmpty());
        // Each of the three calls reached the server exactly once.
        QCOMPARE(server->requestCount(), 3);
    }

    // Redirects to another host are never followed, by any call. Within the origin, calls without
    // a body follow all five codes, while calls with a body refuse 307 and 308, which under HTTP
    // would resend the same method and body.
    void testRedirects_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::addColumn<bool>("followed");
        for (const int status : {302, 307}) {
            const QByteArray code = QByteArray::number(status);
            QTest::newRow(code + " sign-in to another host") << Call::signIn << status << false << false;
            QTest::newRow(code + " routine GET to another host") << Call::routineGet << status << false << false;
            QTest::newRow(code + " upload to another host") << Call::upload << status << false << false;
            QTest::newRow(code + " page image to another host") << Call::pageImage << status << false << false;
        }
        // Calls without a body follow every kind of redirect within the origin.
        for (const int status : {301, 302, 303, 307, 308}) {
            const QByteArray code = QByteArray::number(status);
            QTest::newRow(code + " routine GET within the origin") << Call::routineGet << status << true << true;
            QTest::newRow(code + " routine DELETE within the origin") << Call::routineDelete << status << true << true;
            QTest::newRow(code + " page image within the origin") << Call::pageImage << status << true << true;
        }
        // A body is never sent a second time.
        for (const int status : {307, 308}) {
            const QByteArray code = QByteArray::number(status);
            QTest::newRow(code + " sign-in within the origin") << Call::signIn << status << true << false;
            QTest::newRow(code + " upload within the origin") << Call::upload << status << true << false;
        }
    }

    void testRedirects()
    {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        QFETCH(bool, followed);
        FakeHttpServer other("127.0.0.2");
        other.setHandler([](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        const QUrl target = sameOrigin ? server->baseUrl() : other.baseUrl();
        FakeResponse redirect = FakeResponse::json(status, "{}");
        // Location is absolute: the chosen server's base with /moved after it.
        redirect.headers.append(qMakePair(QByteArray("Location"), target.toString().toUtf8() + "/moved"));
        server->enqueue(redirect);
        server->enqueueJson(200, "[]");

        const APIClient api = client(QStringLiteral("secret-token"));
        std::exception_ptr failure;
        try {
            awaitTask(startCall(api, call));
        } catch (...) {
            failure = std::current_exception();
        }
        QTest::qWait(100);
        QCOMPARE(other.requestCount(), 0);
        if (followed) {
            QVERIFY(!failure);
            QCOMPARE(server->requestCount(), 2);
            QCOMPARE(server->requests().at(1).path, QByteArray("/moved"));
            // On a followed redirect within the origin, the bearer token is sent again.
            QCOMPARE(server->requests().at(1).header("Authorization"), QByteArray("Bearer secret-token"));
            // 307 and 308 must keep the method of the first request.
            if (status == 307 || status == 308)
                QCOMPARE(server->requests().at(1).method, server->requests().at(0).method);
            return;
        }
        QVERIFY(failure);
        QCOMPARE(server->requestCount(), 1);
        // A refused redirect surfaces as the connection error for routine calls, but as a
        // NetworkError for the upload.
        try {
            std::rethrow_exception(failure);
        } catch (const APIError& error) {
            QVERIFY(call != Call::upload);
            QCOMPARE(error.status, 0);
            QCOMPARE(error.message, connectionMessage);
        } catch (const NetworkError& error) {
            QCOMPARE(call, Call::upload);
            QVERIFY(!error.description().isEmpty());
        }
    }

    // expectedTargets lists every target the server saw, in order: the first address and the
    // redirect target, plus, for the routine GET only, its one retry starting again from the first
    // address.
    void testRedirectWhoseConnectionIsLostIsNotSentAgain_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("expectedTargets");
        for (const int status : {307, 308}) {
            const QByteArray code = QByteArray::number(status);
            // The routine's own second attempt starts again from the first address.
            QTest::newRow(code + " routine GET") << Call::routineGet << status
                                                 << QList<QByteArray>{"/api/documents/d/audit", "/moved", "/api/documents/d/audit"};
            QTest::newRow(code + " routine DELETE") << Call::routineDelete << status
                                                    << QList<QByteArray>{"/api/devices/x", "/moved"};
            QTest::newRow(code + " page image") << Call::pageImage << status
                                                << QList<QByteArray>{"/api/documents/d/pages/1", "/moved"};
        }
    }

    void testRedirectWhoseConnectionIsLostIsNotSentAgain()
    {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, expectedTargets);
        HangUpServer hangUp;
        hangUp.answerNextWith("HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: /moved\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
        const APIClient api{.base = hangUp.baseUrl(), .token = QStringLiteral("tok")};
        // The failure after the redirect is the connection error, with status 0.
        const auto error = awaitFailure<APIError>(startCall(api, call));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, connectionMessage);
        QTest::qWait(200); // a further attempt would have arrived by now
        QCOMPARE(hangUp.targets(), expectedTargets);
    }

    // Tokens are written with JSON escapes, so the same text can be put in a reply and also
    // decoded for a client. Each holds a character that may not appear in a header value. The CR
    // LF row would otherwise start a new header line.
    void testTokenWithControlCharacters_data()
    {
        QTest::addColumn<QString>("token"); // as written in JSON
        QTest::newRow("CR LF") << QStringLiteral("abc\\r\\nX-Injected: 1");
        QTest::newRow("LF") << QStringLiteral("abc\\ndef");
        QTest::newRow("NUL") << QStringLiteral("abc\\u0000def");
        QTest::newRow("tab") << QStringLiteral("abc\\tdef");
        QTest::newRow("DEL") << QStringLiteral("abc\\u007fdef");
        QTest::newRow("C1 control") << QStringLiteral("abc\\u0085def");
    }

    void testTokenWithControlCharacters()
    {
        QFETCH(QString, token);
        // Read from a sign-in reply: a decoding failure.
        server->enqueueJson(200, R"({"token":")" + token.toUtf8() + R"(","user":{"id":"u","email":"e@x.fr","name":"N"}})");
        // A sign-in reply carrying such a token fails to decode, with the French unreadable-reply
        // text.
        const auto refused = awaitFailure<DecodingError>(ignoreValue(client(std::nullopt).login(QStringLiteral("e@x.fr"), QStringLiteral("pw"))));
        QVERIFY(refused);
        QCOMPARE(refused->description(), QStringLiteral("La réponse du serveur est illisible."));
        QCOMPARE(server->requestCount(), 1);

        // Held already: refused as a refused session, before anything is sent.
        const QString held = Json::decode<QString>("\"" + token.toUtf8() + "\"");
        // A token already held with such a character fails both routine and page image calls as a
        // 401 before anything is sent. The count stays at the single sign-in request.
        const auto routine = awaitFailure<APIError>(ignoreValue(client(held).audit(QStringLiteral("d"))));
        QVERIFY(routine);
        QCOMPARE(routine->status, 401);
        const auto image = awaitFailure<APIError>(ignoreValue(client(held).pageImage(QStringLiteral("d"), 1)));
        QVERIFY(image);
        QCOMPARE(image->status, 401);
        QTest::qWait(50);
        QCOMPARE(server->requestCount(), 1);
    }

    // Chunked rows give no length up front, so the cap must hold while bytes arrive, not only
    // against a declared Content-Length.
    void testReplyBodyCap_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("declaredLength"); // false: chunked, no length up front
        QTest::newRow("document list") << Call::routineGet << 200 << true;
        QTest::newRow("document list, chunked") << Call::routineGet << 200 << false;
        QTest::newRow("error reply") << Call::routineGet << 500 << true;
        QTest::newRow("page image") << Call::pageImage << 200 << true;
    }

    void testReplyBodyCap()
    {
        QFETCH(Call, call);
        QFETCH(int, status);
        QFETCH(bool, declaredLength);
        // One bracket, maxReplyBodySize spaces and another bracket make maxReplyBodySize + 2
        // bytes, just past the cap.
        FakeResponse huge = uncompressed(status, "[" + QByteArray(maxReplyBodySize, ' ') + "]");
        if (!declaredLength)
            huge.pieces = 64;
        server->enqueue(huge);
        try {
            if (call == Call::routineGet)
                awaitTask(ignoreValue(client().audit(QStringLiteral("d"))));
            else
                awaitTask(ignoreValue(client().pageImage(QStringLiteral("d"), 1)));
            QFAIL("a reply past the cap was read");
        } catch (const DecodingError& error) {
            // Past the cap, a 200 becomes a decoding failure, while an error status keeps its
            // generic message with the body unread.
            QCOMPARE(status, 200);
            QVERIFY(!error.description().isEmpty());
        } catch (const APIError& error) {
            QCOMPARE(status, 500);
            QCOMPARE(error.status, 500);
            QCOMPARE(error.message, QStringLiteral("Erreur du serveur (500)."));
        }
        QCOMPARE(server->requestCount(), 1);
    }

    void testReplyJustUnderTheCapIsRead()
    {
        // maxReplyBodySize - 2 spaces plus two brackets is exactly maxReplyBodySize bytes, so a
        // body of the cap's own size is still read.
        server->enqueue(uncompressed(200, "[" + QByteArray(maxReplyBodySize - 2, ' ') + "]"));
        QVERIFY(awaitTask(client().audit(QStringLiteral("d"))).isEmpty());
    }

    void testUploadReplyBodyIsNotRead()
    {
        // Far past the cap, yet the upload succeeds: the body is dropped as it comes.
        server->enqueue(uncompressed(201, QByteArray(2 * maxReplyBodySize, 'x')));
        // Twice the cap, sent uncompressed with status 201, yet the upload completes.
        awaitTask(client().upload(QStringLiteral("/up"), QByteArray("ciphertext")));
        QCOMPARE(server->requestCount(), 1);
    }

    // Offline with short time-outs, the upload gives up before sending anything and keeps a
    // non-empty error text of its own.
    void testUploadTimingOutWhileOfflineKeepsAClientErrorText()
    {
        connectivity.offline = true;
        APIClient::urlSession().setTimeouts({.request = 200ms, .resource = 300ms});
        const auto error = awaitFailure<NetworkError>(client().upload(QStringLiteral("/up"), QByteArray("abc")));
        QVERIFY(error);
        QVERIFY(!error->description().isEmpty());
        QCOMPARE(server->requestCount(), 0);
    }

    // An empty base yields no URL at all. It is refused with the address text and status 0.
    void testNoURLFromBaseAndPath()
    {
        APIClient api = client();
        api.base = QUrl();
        const auto error = awaitFailure<APIError>(api.audit(QStringLiteral("d")));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, QStringLiteral("Adresse invalide."));
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "TestAPIClient.moc"
