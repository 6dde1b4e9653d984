#include "core/APIClient.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "core/UrlSession.h"

#include "AwaitTask.h"
#include "FakeConnectivity.h"
#include "FakeHttpServer.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString connectionMessage = QStringLiteral("Impossible de joindre Quorvelle. Vérifiez votre connexion.");

enum class Outcome { success, decodingError, apiError };

QCoro::Task<void> asVoid(QCoro::Task<Ignored> task)
{
    co_await std::move(task);
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestAPIClient : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> server;
    FakeConnectivity connectivity;

    APIClient client(std::optional<QString> token = QStringLiteral("tok")) const
    {
        return APIClient{.base = server->baseUrl(), .token = std::move(token)};
    }

private Q_SLOTS:
    void init()
    {
        server = std::make_unique<FakeHttpServer>();
        connectivity.offline = false;
        APIClient::urlSession().setConnectivity(&connectivity);
        APIClient::urlSession().setTimeouts({});
    }

    void cleanup() { server.reset(); }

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
        api.base = QUrl(server->baseUrl().toString() + suffix);
        const auto documents = awaitTask(api.request<QList<DocumentItem>>(QStringLiteral("GET"), QStringLiteral("/api/documents")));
        QVERIFY(documents.isEmpty());
        QCOMPARE(server->requests().at(0).target, expectedTarget);
    }

    void testHeaders_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<Json::Value>>("body");
        // Empty: no header. The server drops the trailing space of "Bearer " as HTTP allows.
        QTest::addColumn<QByteArray>("expectedAuthorization");
        QTest::addColumn<QByteArray>("expectedBody");          // empty: no body and no Content-Type

        QTest::newRow("no token, no body") << std::optional<QString>() << std::optional<Json::Value>() << QByteArray() << QByteArray();
        QTest::newRow("empty token") << std::optional<QString>(QString()) << std::optional<Json::Value>() << QByteArray("Bearer") << QByteArray();
        QTest::newRow("token, empty map") << std::optional<QString>(QStringLiteral("abc")) << std::optional<Json::Value>(Json::Value::object())
                                          << QByteArray("Bearer abc") << QByteArray("{}");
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
        const QString method = body ? QStringLiteral("POST") : QStringLiteral("GET");
        awaitTask(asVoid(client(token).request<Ignored>(method, QStringLiteral("/api/x"), body)));

        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, method.toLatin1());
        QCOMPARE(request.hasHeader("Authorization"), !expectedAuthorization.isEmpty());
        QCOMPARE(request.header("Authorization"), expectedAuthorization);
        QCOMPARE(request.body, expectedBody);
        QCOMPARE(request.header("Content-Type"), expectedBody.isEmpty() ? QByteArray() : QByteArray("application/json"));
    }

    void testStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("message");

        QTest::newRow("200 {}") << 200 << QByteArray("{}") << Outcome::success << QString();
        QTest::newRow("200 any JSON") << 200 << QByteArray("[1]") << Outcome::success << QString();
        QTest::newRow("204 empty") << 204 << QByteArray() << Outcome::decodingError << QString();
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << Outcome::decodingError << QString();
        QTest::newRow("199") << 199 << QByteArray() << Outcome::apiError << QStringLiteral("Erreur du serveur (199).");
        QTest::newRow("300") << 300 << QByteArray() << Outcome::apiError << QStringLiteral("Erreur du serveur (300).");
        QTest::newRow("401 empty") << 401 << QByteArray() << Outcome::apiError << QStringLiteral("Session expirée, reconnectez-vous.");
        QTest::newRow("401 with text") << 401 << QByteArray(R"({"error":"Token revoked"})") << Outcome::apiError << QStringLiteral("Token revoked");
        QTest::newRow("404 mapped") << 404 << QByteArray(R"({"error":"Document not found"})") << Outcome::apiError << QStringLiteral("Document introuvable.");
        QTest::newRow("500 mapped") << 500 << QByteArray(R"({"error":"Document not found"})") << Outcome::apiError << QStringLiteral("Document introuvable.");
        QTest::newRow("409 login text") << 409 << QByteArray(R"({"error":"Email ou mot de passe incorrect"})") << Outcome::apiError
                                        << QStringLiteral("E-mail ou mot de passe incorrect.");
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
        QCOMPARE(server->requestCount(), 1);
    }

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
        FakeResponse dropped = FakeResponse::json(200, R"([{"eventType":"view","createdAt":"x"}])");
        dropped.dropMidBody = true;
        for (int i = 0; i < drops; ++i)
            server->enqueue(dropped);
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
            QCOMPARE(error.status, 0);
            QCOMPARE(error.message, connectionMessage);
        }
        QTest::qWait(100); // a third attempt would have arrived by now
        QCOMPARE(server->requestCount(), expectedRequests);
    }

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
        APIClient::urlSession().setTimeouts({.request = 500ms, .resource = 1500ms});
        server->enqueue(response);
        const auto error = awaitFailure<APIError>(client().request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, connectionMessage);
        QCOMPARE(server->requestCount(), 1); // a time-out is never retried
    }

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
            FakeResponse dropped = FakeResponse::json(200, "[[[[[[[[]]]]]]]]");
            dropped.dropMidBody = true;
            server->enqueue(dropped);
        }
        FakeResponse slow = FakeResponse::json(200, "[]");
        slow.delay = 20s;
        server->enqueue(slow);

        std::stop_source stop;
        APIClient api = client();
        api.cancellation = stop.get_token();
        bool cancelled = false;
        bool finished = false;
        auto task = [](APIClient api, bool& cancelled, bool& finished) -> QCoro::Task<void> {
            try {
                co_await api.request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x"));
            } catch (const CancellationError&) {
                cancelled = true;
            } catch (...) {
            }
            finished = true;
        }(api, cancelled, finished);

        QVERIFY(server->waitForRequests(duringSecondAttempt ? 2 : 1));
        QVERIFY(!finished);
        stop.request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        QVERIFY(cancelled);
    }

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
        QTimer::singleShot(100ms, [this] {
            QCOMPARE(server->requestCount(), 0);
            connectivity.setOffline(false);
        });
        const auto events = awaitTask(client().request<QList<AuditEvent>>(QStringLiteral("GET"), QStringLiteral("/api/x")));
        QVERIFY(events.isEmpty());
        QCOMPARE(server->requestCount(), 1);
    }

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
        const bool valid = QByteArray(QTest::currentDataTag()) == "valid";
        try {
            const Session session = awaitTask(client(std::nullopt).login(QStringLiteral("e@x.fr"), QStringLiteral("pw")));
            QVERIFY(valid);
            QCOMPARE(session.token, QStringLiteral("t"));
            QCOMPARE(session.user.email, QStringLiteral("e@x.fr"));
            QVERIFY(!session.user.plan);
        } catch (const DecodingError& error) {
            QVERIFY2(!valid, error.what());
            QVERIFY(!error.description().isEmpty());
        }
    }

    void testIntegerTooLarge()
    {
        server->enqueueJson(200, R"({"id":"d","name":"n","pageCount":9223372036854775808})");
        QVERIFY(awaitFailure<DecodingError>(client().finalize(QStringLiteral("d"), QStringLiteral("k"), QStringLiteral("i"))));
        server->enqueueJson(200, R"({"id":"d","name":"n","pageCount":9223372036854775807})");
        const auto document = awaitTask(client().finalize(QStringLiteral("d"), QStringLiteral("k"), QStringLiteral("i")));
        QCOMPARE(document.pageCount, std::numeric_limits<qint64>::max());
    }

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
        QTest::newRow("device") << 8 << QByteArray("{}") << QByteArray("POST") << QByteArray("/api/devices")
                                << QByteArray(R"({"environment":"production","token":"dev","topic":"app.quorvelle.ios"})");
        QTest::newRow("device removal") << 9 << QByteArray("{}") << QByteArray("DELETE") << QByteArray("/api/devices/dev") << QByteArray();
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
        case 9: awaitTask(asVoid(api.request<Ignored>(QStringLiteral("DELETE"), QStringLiteral("/api/devices/") + APIClient::pathSegment(QStringLiteral("dev"))))); break;
        case 10: awaitTask(api.audit(QStringLiteral("a/b?c"))); break;
        case 11: awaitTask(api.audit(QStringLiteral("../x"))); break;
        }
        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, target);
        QCOMPARE(request.body, body);
        QCOMPARE(request.hasHeader("Content-Type"), !body.isEmpty());
    }

    void testDotSegmentIdsAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("..") << QStringLiteral("..");
        QTest::newRow(".") << QStringLiteral(".");
    }

    void testDotSegmentIdsAreRefused()
    {
        QFETCH(QString, id);
        const auto error = awaitFailure<APIError>(client().audit(id));
        QVERIFY(error);
        QCOMPARE(error->status, 0);
        QCOMPARE(error->message, QStringLiteral("Adresse invalide."));
        QVERIFY(awaitFailure<APIError>(client().pageImage(id, 1)));
        QCOMPARE(server->requestCount(), 0);
    }

    void testForgotPassword_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");
        const QString builtIn = QStringLiteral("Si un compte existe pour cette adresse, un e-mail vient d'être envoyé.");
        QTest::newRow("{}") << QByteArray("{}") << builtIn;
        QTest::newRow("null message") << QByteArray(R"({"message":null})") << builtIn;
        QTest::newRow("empty message") << QByteArray(R"({"message":""})") << QString();
        QTest::newRow("own message") << QByteArray(R"({"message":"Check your inbox"})") << QStringLiteral("Check your inbox");
    }

    void testForgotPassword()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        server->enqueueJson(200, reply);
        const QString answer = awaitTask(client(std::nullopt).forgotPassword(QStringLiteral("e@x.fr")));
        QCOMPARE(answer, expected);
        QVERIFY(answer.isNull() == expected.isNull() || answer.isEmpty());
        QCOMPARE(server->requests().at(0).body, QByteArray(R"({"email":"e@x.fr"})"));
    }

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
        const QByteArray blob("\x00\x01" "ciphertext" "\xff", 13);
        try {
            awaitTask(api.upload(uploadUrl.contains(u'%') ? uploadUrl.arg(server->baseUrl().toString()) : uploadUrl, blob));
            QVERIFY(expectedError.isEmpty());
        } catch (const APIError& error) {
            QCOMPARE(error.message, expectedError);
            QCOMPARE(error.status, expectedTarget.isEmpty() ? 0 : status);
        }
        if (expectedTarget.isEmpty()) {
            QCOMPARE(server->requestCount(), 0);
            QVERIFY(!QFile::exists(QStringLiteral("/tmp/quorvelle-upload")));
            return;
        }
        const RecordedRequest request = server->requests().at(0);
        QCOMPARE(request.method, QByteArray("PUT"));
        QCOMPARE(request.target, expectedTarget);
        QCOMPARE(request.body, blob);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        QVERIFY(!request.hasHeader("Authorization"));
    }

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

    void testPageImage_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<int>("expectedStatus");  // -1: success
        QTest::addColumn<QString>("expectedMessage");
        FakeResponse png;
        png.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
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
        QVERIFY(!request.hasHeader("Content-Type"));
    }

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
    }

    void testUserMessage()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, status);
        QFETCH(QString, expected);
        QCOMPARE(APIClient::userMessage(text, status), expected);
    }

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

QTEST_GUILESS_MAIN(TestAPIClient)
#include "TestAPIClient.moc"
