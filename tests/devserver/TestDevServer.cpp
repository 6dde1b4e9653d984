#include "DevServer.h"
#include "DevServerTestKit.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace kit;
using namespace std::chrono_literals;

// Drives the stand-in server over real HTTP on 127.0.0.1, one fresh server per test,
// with a clock that a test can move forward to let links expire.
class TestDevServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void testRegisterAndLogin();
    void testAccountRefusals_data();
    void testAccountRefusals();
    void testTokenRequired_data();
    void testTokenRequired();
    void testForgotPasswordAnswersAlike();
    void testAccountDeletion();

    void testProtectRoad();
    void testFinalizeRefusals_data();
    void testFinalizeRefusals();
    void testUploadRefusals();
    void testPageImage();
    void testHostilePdfIsRefused();
    void testStoredFileReadStallsNobody();
    void testOneFinalizeOfADocumentAtATime();
    void testBusyFinalizeKeepsDocument();
    void testPageRenderBounded_data();
    void testPageRenderBounded();
    void testPdfJobsWaitInLine_data();
    void testPdfJobsWaitInLine();
    void testMultipleRangesRefused();
    void testRangePastTheEnd();
    void testBodyBounds_data();
    void testBodyBounds();
    void testSlowHeadersStallNobody();
    void testIdleConnectionsMakeRoom();
    void testExpectContinue_data();
    void testExpectContinue();
    void testUploadsAtOnce_data();
    void testUploadsAtOnce();
    void testTricklingUploadEnds();
    void testSlowUploadsStallNobody();

    void testShareOptions_data();
    void testShareOptions();
    void testShareRefusals_data();
    void testShareRefusals();
    void testShareUrlIgnoresHost();
    void testShareUrlOnEveryAddress();
    void testRevokeRecordsOnce();

    void testViewerRecordsView();
    void testViewerRefusals_data();
    void testViewerRefusals();
    void testViewerEscapesUserText();
    void testViewerEventRefusals_data();
    void testViewerEventRefusals();
    void testHeadUsesNoOpen_data();
    void testHeadUsesNoOpen();
    void testViewerEventsBounded();

    void testDestroy();
    void testOwnerIsolation_data();
    void testOwnerIsolation();
    void testDevices();
    void testDataFolder();

private:
    std::string registerUser(const std::string& email,
                             const std::string& password = "correct horse");
    // Upload slot, ciphertext PUT and finalize of the test PDF; returns the document id.
    std::string protect(const std::string& token);
    json share(const std::string& token, const std::string& id, json options = json::object());
    json onlyDocument(const std::string& token);
    json auditOf(const std::string& token, const std::string& id);
    // adjust runs after the defaults are set, so a test can override any option, including the
    // clock or the page helper.
    void startServer(const QString& dataFolder = {},
                     const std::function<void(devserver::DevServerOptions&)>& adjust = {});
    std::string pageRange(const std::string& token, const std::string& id,
                          const std::string& range);

    // Built once in initTestCase and reused by every test as the plaintext that protect seals.
    std::string m_pdf;
    // Atomic because the server's clock function reads it from the server's own threads while a
    // test sets it; a test that moves it changes the time of every later check.
    std::atomic<std::int64_t> m_clockOffsetSeconds{0};
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<Http> m_http;
};

// A PDF that failed to render would fail here once, rather than in every test that seals it.
void TestDevServer::initTestCase() {
    m_pdf = threePagePdf();
    QVERIFY(m_pdf.starts_with("%PDF-"));
}

void TestDevServer::startServer(const QString& dataFolder,
                                const std::function<void(devserver::DevServerOptions&)>& adjust) {
    // The client goes before the server, and the old server is destroyed before the new one is
    // built, so two servers never run at once within a test.
    m_http.reset();
    m_server.reset();
    devserver::DevServerOptions options;
    // A light work factor keeps the many sign-ins fast; the executable's test runs the
    // default one.
    options.passwordIterations = 1000;
    options.dataFolder = dataFolder.toStdString();
    // The clock reads the offset on every call, so moving m_clockOffsetSeconds during a test moves
    // the server's time at once, without restarting it.
    options.clock = [this] {
        return std::chrono::system_clock::now() + std::chrono::seconds(m_clockOffsetSeconds.load());
    };
    // Options the test does not set keep the values above, including the light password work
    // factor.
    if (adjust)
        adjust(options);
    m_server = std::make_unique<devserver::DevServer>(std::move(options));
    // start() gives the port the server listens on; every Http call and RawConnection of the test
    // goes to it.
    m_http = std::make_unique<Http>(m_server->start());
}

// The offset is cleared before the server starts, so a test that moved the clock leaves no time
// shift to the next test.
void TestDevServer::init() {
    m_clockOffsetSeconds = 0;
    startServer();
}

void TestDevServer::cleanup() {
    m_http.reset();
    m_server.reset();
}

// qFatal ends the whole test program: a helper returning a value cannot use QVERIFY, and a failed
// registration leaves the calling test nothing meaningful to check.
std::string TestDevServer::registerUser(const std::string& email, const std::string& password) {
    const Reply reply = m_http->post(
        "/api/auth/register", json{{"name", "Test"}, {"email", email}, {"password", password}});
    if (reply.status != 201)
        qFatal("registration failed: %d %s", reply.status, reply.body.c_str());
    return reply.object()["token"].get<std::string>();
}

// The upload PUT carries no token; only the finalize needs the owner's token. The upload status is
// checked together with the finalize status.
std::string TestDevServer::protect(const std::string& token) {
    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "contrat.pdf"}, {"size", m_pdf.size()}}, token);
    if (slot.status != 201)
        qFatal("upload slot refused: %d %s", slot.status, slot.body.c_str());
    const Sealed sealed = seal(m_pdf);
    const std::string id = slot.object()["id"];
    const Reply put = m_http->put(slot.object()["uploadUrl"], sealed.blob);
    const Reply finalized = m_http->post("/api/documents/" + id + "/finalize",
                                         json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    if (put.status != 200 || finalized.status != 200)
        qFatal("protect failed: %d %d %s", put.status, finalized.status, finalized.body.c_str());
    return id;
}

// update merges the test's options over the defaults, so {"maxViews":3} sends three members, while
// {"watermarkText":"X"} replaces the default watermark.
json TestDevServer::share(const std::string& token, const std::string& id, json options) {
    json body{{"watermarkText", "Alice"}, {"appOnly", false}};
    body.update(options);
    const Reply reply = m_http->post("/api/documents/" + id + "/share", body, token);
    if (reply.status != 201)
        qFatal("share refused: %d %s", reply.status, reply.body.c_str());
    return reply.object();
}

// Any count other than one, including an error body that is not an array, ends the run; callers
// rely on list[0] being the only document.
json TestDevServer::onlyDocument(const std::string& token) {
    const json list = m_http->get("/api/documents", token).object();
    if (!list.is_array() || list.size() != 1)
        qFatal("expected one document, got %s", list.dump().c_str());
    return list[0];
}

json TestDevServer::auditOf(const std::string& token, const std::string& id) {
    const Reply reply = m_http->get("/api/documents/" + id + "/audit", token);
    if (reply.status != 200)
        qFatal("audit refused: %d %s", reply.status, reply.body.c_str());
    return reply.object();
}

// Writes an executable shell script that stands in for the page helper; gives its path,
// or nothing when it could not be written.
static QString helperScript(const QTemporaryDir& folder, const QByteArray& text) {
    // The script is closed before its permissions change, so its bytes are on disk before the
    // server runs it. Owner-only read, write and execute are enough because the server runs in
    // this same process.
    const QString path = folder.filePath(QStringLiteral("pages.sh"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size())
        return {};
    script.close();
    if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}

// A page image asked for from a thread of the test, waiting for as long as the server's
// PDF jobs may take.
static Reply pageImage(int port, const std::string& id, int page, const std::string& token) {
    // A client of its own for each call, so several threads can ask for pages at once. The
    // 60-second read timeout outlasts every page job time limit the tests set.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    const auto result = client.Get("/api/documents/" + id + "/pages/" + std::to_string(page),
                                   {{"Authorization", "Bearer " + token}});
    if (!result)
        return {};
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

// Times must end in 'Z' (UTC); any other form gives an invalid QDateTime, so the isValid checks
// fail on a time without a zone.
static QDateTime parsedDate(const json& value) {
    const QString text = q(value.get<std::string>());
    if (!text.endsWith(u'Z'))
        return {};
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// ---- accounts ----

void TestDevServer::testRegisterAndLogin() {
    // The name is sent with surrounding spaces; the expected name shows that the server trims
    // them.
    const Reply registered =
        m_http->post("/api/auth/register", json{{"name", " Alice Martin "},
                                                {"email", "alice@example.org"},
                                                {"password", "correct horse"}});
    QCOMPARE(registered.status, 201);
    const json session = registered.object();
    QCOMPARE_JSON(session["user"]["name"], "Alice Martin");
    QCOMPARE_JSON(session["user"]["email"], "alice@example.org");
    QVERIFY(session["user"]["id"].is_string());
    // A token of 64 characters, the same length as 32 bytes in hex.
    QCOMPARE(session["token"].get<std::string>().size(), 64u);

    // The e-mail address matches regardless of case.
    const Reply login = m_http->post(
        "/api/auth/login", json{{"email", "Alice@Example.org"}, {"password", "correct horse"}});
    QCOMPARE(login.status, 200);
    const json second = login.object();
    QCOMPARE_JSON(second["user"], session["user"]);
    // Every sign-in creates a new token; the loop below shows that both remain valid together.
    QVERIFY(second["token"] != session["token"]);

    for (const json& token : {session["token"], second["token"]}) {
        const Reply list = m_http->get("/api/documents", token.get<std::string>());
        QCOMPARE(list.status, 200);
        QCOMPARE_JSON(list.object(), json::array());
    }
}

// Each row runs against a fresh server with one registered account, so the wrong-password and
// duplicate rows have an existing account to hit.
void TestDevServer::testAccountRefusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const QString login = QStringLiteral("/api/auth/login");
    const QString reg = QStringLiteral("/api/auth/register");
    QTest::newRow("wrong password")
        << login << QStringLiteral(R"({"email":"bob@example.org","password":"wrong password"})")
        << 401 << QStringLiteral("Email ou mot de passe incorrect");
    QTest::newRow("unknown e-mail")
        << login << QStringLiteral(R"({"email":"nobody@example.org","password":"correct horse"})")
        << 401 << QStringLiteral("Email ou mot de passe incorrect");
    QTest::newRow("password not a string")
        << login << QStringLiteral(R"({"email":"bob@example.org","password":12345678})") << 400
        << QStringLiteral("Missing or invalid member \"password\" (expected a string)");
    QTest::newRow("not JSON") << login << QStringLiteral("{email:") << 400
                              << QStringLiteral("The request body is not valid JSON");
    QTest::newRow("not an object") << login << QStringLiteral("[]") << 400
                                   << QStringLiteral("The request body must be a JSON object");
    // The existing account was registered in lower case; a 409 for the upper-case address shows
    // addresses are compared without case.
    QTest::newRow("duplicate e-mail")
        << reg
        << QStringLiteral(R"({"name":"B","email":"BOB@example.org","password":"another one"})")
        << 409 << QStringLiteral("Un compte existe déjà avec cet e-mail.");
    QTest::newRow("short password")
        << reg << QStringLiteral(R"({"name":"C","email":"c@example.org","password":"1234567"})")
        << 400 << QStringLiteral("Le mot de passe doit contenir au moins 8 caractères.");
    QTest::newRow("missing name")
        << reg << QStringLiteral(R"({"email":"c@example.org","password":"12345678"})") << 400
        << QStringLiteral("Missing or invalid member \"name\" (expected a string)");
    QTest::newRow("bad e-mail")
        << reg << QStringLiteral(R"({"name":"C","email":"c.example.org","password":"12345678"})")
        << 400 << QStringLiteral("Adresse e-mail invalide.");
}

void TestDevServer::testAccountRefusals() {
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    // Registered before every row so that a refusal that altered the account would show in the
    // sign-in check at the end.
    registerUser("bob@example.org");

    // The raw string is posted with an application/json type, so malformed text such as "{email:"
    // reaches the server's JSON parser unchanged.
    const Reply reply = m_http->post(path.toStdString(), body.toStdString());
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.error(), error);
    // The refusal changed nothing: the account still signs in with its password.
    QCOMPARE(m_http
                 ->post("/api/auth/login",
                        json{{"email", "bob@example.org"}, {"password", "correct horse"}})
                 .status,
             200);
}

// Three rows for each of the ten routes, thirty in all: no header, a token the server never
// issued, and "Bearer " with nothing after it.
void TestDevServer::testTokenRequired_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("authorization"); // "-" for no header

    const struct {
        const char* method;
        const char* path;
    } routes[] = {
        {"GET", "/api/documents"},
        {"POST", "/api/documents/uploads"},
        {"POST", "/api/documents/ID/finalize"},
        {"POST", "/api/documents/ID/share"},
        {"POST", "/api/documents/ID/destroy"},
        {"GET", "/api/documents/ID/audit"},
        {"GET", "/api/documents/ID/pages/1"},
        {"POST", "/api/account/delete"},
        {"POST", "/api/devices"},
        {"DELETE", "/api/devices/abc"},
    };
    for (const auto& route : routes) {
        const QString method = QLatin1String(route.method);
        const QString path = QLatin1String(route.path);
        const QByteArray name = route.method + QByteArray(" ") + route.path;
        QTest::addRow("%s, no header", name.constData()) << method << path << QStringLiteral("-");
        QTest::addRow("%s, unknown token", name.constData())
            << method << path << QStringLiteral("Bearer 0123abcd");
        QTest::addRow("%s, empty bearer", name.constData())
            << method << path << QStringLiteral("Bearer ");
    }
}

void TestDevServer::testTokenRequired() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, authorization);
    // A real document and a real token exist, so only the header makes the difference.
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    // ID in the route is replaced by a real document id, so a 401 cannot come from an unknown
    // document.
    const std::string target = QString(path).replace(QStringLiteral("ID"), q(id)).toStdString();

    // The same "{}" body is sent for every method; a GET or DELETE client call ignores it.
    const Reply reply = m_http->send(
        method.toStdString(), target, "{}",
        authorization == u"-" ? std::nullopt : std::optional(authorization.toStdString()));
    QCOMPARE(reply.status, 401);
    // Reply::error's fallback text starts with '<', so this check requires a JSON error member,
    // not only the status.
    QVERIFY(!reply.error().isEmpty() && !reply.error().startsWith(u'<'));
    // The refused call left the document active, including for destroy and finalize.
    QCOMPARE_JSON(onlyDocument(token)["status"], "active");
}

void TestDevServer::testForgotPasswordAnswersAlike() {
    registerUser("known@example.org");
    const Reply known = m_http->post("/api/auth/forgot", json{{"email", "known@example.org"}});
    const Reply unknown = m_http->post("/api/auth/forgot", json{{"email", "unknown@example.org"}});
    QCOMPARE(known.status, 200);
    QVERIFY(known.object()["message"].is_string());
    // Nobody learns from the answer whether an account exists.
    QCOMPARE(q(unknown.body), q(known.body));
    // A body without an email is the one case that differs, and the test expects 400 for it.
    QCOMPARE(m_http->post("/api/auth/forgot", json::object()).status, 400);
}

void TestDevServer::testAccountDeletion() {
    const std::string token = registerUser("leaving@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id)["token"];

    // A wrong password refuses deletion with 403, and the token keeps working afterwards.
    const Reply refused =
        m_http->post("/api/account/delete", json{{"password", "not it at all"}}, token);
    QCOMPARE(refused.status, 403);
    QCOMPARE(refused.error(), QStringLiteral("Mot de passe incorrect"));
    QCOMPARE(m_http->get("/api/documents", token).status, 200);

    QCOMPARE(m_http->post("/api/account/delete", json{{"password", "correct horse"}}, token).status,
             200);
    // After deletion, the old token, the password and the share link all stop working.
    QCOMPARE(m_http->get("/api/documents", token).status, 401);
    QCOMPARE(m_http
                 ->post("/api/auth/login",
                        json{{"email", "leaving@example.org"}, {"password", "correct horse"}})
                 .status,
             401);
    // Its documents went with it.
    QCOMPARE(m_http->get("/v/" + link).status, 404);
    // The address is free again.
    registerUser("leaving@example.org");
}

// ---- protection ----

void TestDevServer::testProtectRoad() {
    // Each stage is checked on its own here, where protect() does the same steps but only checks
    // their final status.
    const std::string token = registerUser("owner@example.org");
    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "contrat.pdf"}, {"size", m_pdf.size()}}, token);
    QCOMPARE(slot.status, 201);
    const std::string id = slot.object()["id"];
    const std::string uploadUrl = slot.object()["uploadUrl"];
    QVERIFY(uploadUrl.starts_with("/upload/"));

    // Before the finalize, the document is already listed, as pending and with no shares.
    json listed = onlyDocument(token);
    QCOMPARE_JSON(listed["status"], "pending");
    QCOMPARE_JSON(listed["shares"], json::array());

    const Sealed sealed = seal(m_pdf);
    // The sealed blob is the 16-byte tag plus a ciphertext of the plaintext's length, which is the
    // size the upload must match.
    QCOMPARE(sealed.blob.size(), m_pdf.size() + 16);
    // The upload carries no bearer token: its address is the only credential.
    QCOMPARE(m_http->put(uploadUrl, sealed.blob).status, 200);

    const Reply finalized = m_http->post("/api/documents/" + id + "/finalize",
                                         json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    QCOMPARE(finalized.status, 200);
    // The finalize answer holds exactly these three members; the page count comes from reading the
    // decrypted PDF.
    QCOMPARE_JSON(finalized.object(),
                  (json{{"id", id}, {"name", "contrat.pdf"}, {"pageCount", 3}}));

    listed = onlyDocument(token);
    QCOMPARE_JSON(listed["id"], id);
    QCOMPARE_JSON(listed["name"], "contrat.pdf");
    QCOMPARE_JSON(listed["pageCount"], 3);
    QCOMPARE_JSON(listed["status"], "active");
    const QDateTime created = parsedDate(listed["createdAt"]);
    QVERIFY2(created.isValid(), listed["createdAt"].dump().c_str());
    // createdAt is within a minute of the test's own UTC time; the clock offset is zero in this
    // test.
    QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    const Reply again = m_http->post("/api/documents/" + id + "/finalize",
                                     json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    // A second finalize of an active document is refused as a conflict.
    QCOMPARE(again.status, 409);
}

// Each row names one fault that testFinalizeRefusals introduces into an otherwise correct
// protection, with the expected status and a fragment of the error.
void TestDevServer::testFinalizeRefusals_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("one ciphertext byte changed")
        << QStringLiteral("ciphertext") << 400 << QStringLiteral("authentication tag");
    QTest::newRow("one tag byte changed")
        << QStringLiteral("tag") << 400 << QStringLiteral("authentication tag");
    QTest::newRow("other key") << QStringLiteral("key") << 400
                               << QStringLiteral("authentication tag does not match");
    QTest::newRow("other IV") << QStringLiteral("iv") << 400
                              << QStringLiteral("authentication tag");
    QTest::newRow("key in upper case")
        << QStringLiteral("upper key") << 400 << QStringLiteral("\"key\" must be 64 lowercase");
    QTest::newRow("12-byte IV") << QStringLiteral("short iv") << 400
                                << QStringLiteral("\"iv\" must be 32 lowercase");
    QTest::newRow("key missing") << QStringLiteral("no key") << 400
                                 << QStringLiteral("Missing or invalid member \"key\"");
    QTest::newRow("sealed text is no PDF")
        << QStringLiteral("not pdf") << 422 << QStringLiteral("not a readable PDF");
    QTest::newRow("one kid counted a thousand times")
        << QStringLiteral("thousand") << 422 << QStringLiteral("not a readable PDF");
    QTest::newRow("body not JSON")
        << QStringLiteral("not json") << 400 << QStringLiteral("not valid JSON");
    QTest::newRow("nothing uploaded")
        << QStringLiteral("no upload") << 409 << QStringLiteral("No ciphertext");
}

void TestDevServer::testFinalizeRefusals() {
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, errorPart);
    const std::string token = registerUser("owner@example.org");

    // Only the "not pdf" and "thousand" rows change what is sealed; the others seal the valid PDF
    // and damage the request instead.
    std::string plaintext = m_pdf;
    if (fault == u"not pdf")
        plaintext = std::string(m_pdf.size(), 'x');
    // A page tree with one real page that claims 1000, which the server refuses as unreadable.
    if (fault == u"thousand")
        plaintext = repeatedKidPdf({1}, 1000);
    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "a.pdf"}, {"size", plaintext.size()}}, token);
    const std::string id = slot.object()["id"];
    Sealed sealed = seal(plaintext);
    json body{{"key", sealed.keyHex}, {"iv", sealed.ivHex}};
    // Offset 100 lies past the 16-byte tag, so this flips one ciphertext bit; offset 3 lies inside
    // the tag.
    if (fault == u"ciphertext")
        sealed.blob[100] ^= 1;
    if (fault == u"tag")
        sealed.blob[3] ^= 0x80;
    // Another seal draws a fresh random key or IV, so the body names a valid-looking value that
    // did not seal this blob.
    if (fault == u"key")
        body["key"] = seal("x").keyHex;
    if (fault == u"iv")
        body["iv"] = seal("x").ivHex;
    if (fault == u"upper key")
        body["key"] = q(sealed.keyHex).toUpper().toStdString();
    // 24 hex characters are 12 bytes, the common GCM nonce length, which this server refuses since
    // it expects 16 bytes.
    if (fault == u"short iv")
        body["iv"] = sealed.ivHex.substr(0, 24);
    if (fault == u"no key")
        body.erase("key");
    // For "no upload" the slot stays empty, so the finalize finds no ciphertext and answers 409.
    if (fault != u"no upload")
        QCOMPARE_JSON(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 200);

    // For "not json" a truncated body is posted as text; every other row posts the possibly
    // damaged JSON body.
    const Reply reply =
        m_http->post("/api/documents/" + id + "/finalize",
                     fault == u"not json" ? std::string("{\"key\":") : body.dump(), token);
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.error().contains(errorPart), qPrintable(reply.error()));
    // A refused document is forgotten with its ciphertext and its upload address: the
    // client tries again with a new upload.
    QCOMPARE_JSON(m_http->get("/api/documents", token).object(), json::array());
    QCOMPARE(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 404);
    QCOMPARE(m_http
                 ->post("/api/documents/" + id + "/finalize",
                        json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token)
                 .status,
             404);
}

void TestDevServer::testUploadRefusals() {
    const std::string token = registerUser("owner@example.org");
    const Sealed sealed = seal(m_pdf);

    // An address of 64 characters that the server never issued is refused like any unknown one.
    QCOMPARE(m_http->put("/upload/" + std::string(64, 'a'), sealed.blob).status, 404);
    // Sizes refused: zero, 52 428 801 (one byte more than 50 × 1 048 576), a number sent as text,
    // and a fraction.
    for (const json& size : {json(0), json(52'428'801), json("12"), json(1.5)}) {
        const Reply refused =
            m_http->post("/api/documents/uploads", json{{"name", "a.pdf"}, {"size", size}}, token);
        QVERIFY2(refused.status == 400, size.dump().c_str());
    }

    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "a.pdf"}, {"size", m_pdf.size()}}, token);
    const std::string uploadUrl = slot.object()["uploadUrl"];
    // The body must be the tag plus exactly the announced number of bytes.
    const Reply truncated = m_http->put(uploadUrl, sealed.blob.substr(0, sealed.blob.size() - 1));
    QCOMPARE(truncated.status, 400);
    QVERIFY(truncated.error().contains(u"announced"));

    QCOMPARE(m_http->put(uploadUrl, sealed.blob).status, 200);
    const std::string id = slot.object()["id"];
    QCOMPARE(m_http
                 ->post("/api/documents/" + id + "/finalize",
                        json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token)
                 .status,
             200);
    // The slot closes with the finalize.
    QCOMPARE(m_http->put(uploadUrl, sealed.blob).status, 404);
}

// The server renders page images from the document finalized by protect().
void TestDevServer::testPageImage() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    const Reply first = m_http->get("/api/documents/" + id + "/pages/1", token);
    QCOMPARE(first.status, 200);
    QCOMPARE(q(first.contentType), QStringLiteral("image/png"));
    QVERIFY(first.body.starts_with("\x89PNG\r\n\x1a\n"));
    const QImage black = QImage::fromData(QByteArray::fromStdString(first.body), "PNG");
    QVERIFY(!black.isNull());
    // A4 keeps its proportions.
    QVERIFY(qAbs(double(black.height()) / black.width() - 297.0 / 210.0) < 0.01);
    // Page 1 was painted black, so its centre pixel has gray level 0.
    QCOMPARE(qGray(black.pixel(black.width() / 2, black.height() / 2)), 0);

    const QImage blank = QImage::fromData(
        QByteArray::fromStdString(m_http->get("/api/documents/" + id + "/pages/3", token).body),
        "PNG");
    QVERIFY(!blank.isNull());
    // Painted onto white, not left transparent.
    QCOMPARE(blank.pixel(blank.width() / 2, blank.height() / 2), qRgb(255, 255, 255));

    // Page 0, page 4 past the three pages, and a very large number are all refused the same way.
    for (const char* page : {"0", "4", "999999"}) {
        const Reply missing = m_http->get("/api/documents/" + id + "/pages/" + page, token);
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.error(), QStringLiteral("Page not found"));
    }
}

// The hostile document keeps its finalize busy for the whole time limit, while a second account
// must still complete its own protection meanwhile.
void TestDevServer::testHostilePdfIsRefused() {
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("data"));
    // Room for the other user's whole protection, however loaded the machine.
    startServer(folder, [](devserver::DevServerOptions& options) {
        // Eight seconds leave the second account's whole protection time to finish while the
        // hostile finalize is still running.
        options.pdfTimeLimit = std::chrono::seconds(8);
    });
    const int port = m_server->port();
    const std::string mallory = registerUser("mallory@example.org");
    const std::string alice = registerUser("alice@example.org");

    // A page tree that lists itself as its only kid, so a walk of the tree never reaches a page.
    const std::string hostile = selfContainingPdf();
    const Reply slot = m_http->post(
        "/api/documents/uploads", json{{"name", "boucle.pdf"}, {"size", hostile.size()}}, mallory);
    QCOMPARE(slot.status, 201);
    const std::string hostileId = slot.object()["id"];
    const Sealed sealed = seal(hostile);
    QCOMPARE(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 200);

    // The hostile finalize runs until the server gives up on the file; meanwhile another
    // user protects a document from start to end.
    Reply refused;
    std::atomic<bool> refusedYet{false};
    // The hostile finalize runs on its own thread so the main thread can protect a document while
    // it waits; refusedYet is set only after its reply has arrived.
    std::thread hostileFinalize([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        const json body{{"key", sealed.keyHex}, {"iv", sealed.ivHex}};
        const auto result =
            client.Post("/api/documents/" + hostileId + "/finalize",
                        {{"Authorization", "Bearer " + mallory}}, body.dump(), "application/json");
        if (result)
            refused = {result->status, result->body, result->get_header_value("Content-Type")};
        refusedYet = true;
    });
    const std::string aliceId = protect(alice);
    // Read before the join: true means the second account's protection completed while the hostile
    // finalize still had no answer.
    const bool aliceFirst = !refusedYet;
    hostileFinalize.join();

    QVERIFY(aliceFirst);
    QCOMPARE_JSON(onlyDocument(alice)["pageCount"], 3);
    QCOMPARE(m_http->get("/api/documents/" + aliceId + "/pages/1", alice).status, 200);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.error(),
             QStringLiteral("La lecture du PDF a pris trop de temps : le document est refusé."));
    // Nothing of the hostile document is kept: not listed, no file, no upload address.
    QCOMPARE_JSON(m_http->get("/api/documents", mallory).object(), json::array());
    QCOMPARE(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 404);
    // Two files stay in the data folder, the second account's document, and none of them is named
    // after the hostile id.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    QVERIFY(QDir(folder).entryList(QDir::Files).filter(q(hostileId)).isEmpty());
}

// Whether a descriptor of this process other than `except` is open on the file.
static bool openHere(const QString& path, int except) {
    const QFileInfo target(path);
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System)) {
        if (name.toInt() != except &&
            QFileInfo(descriptors.filePath(name)).symLinkTarget() == target.absoluteFilePath())
            return true;
    }
    return false;
}

// The second account has two documents so that one can be destroyed while the first account's
// stored file is still being read.
void TestDevServer::testStoredFileReadStallsNobody() {
    QTemporaryDir temporary;
    const QString folder = temporary.filePath(QStringLiteral("data"));
    // Room for the page job that waits on the file below.
    startServer(folder, [](devserver::DevServerOptions& options) {
        options.pdfTimeLimit = std::chrono::seconds(30);
    });
    const int port = m_server->port();
    const std::string alice = registerUser("alice@example.org");
    const std::string bob = registerUser("bob@example.org");
    const std::string aliceId = protect(alice);
    const std::string bobId = protect(bob);
    const std::string bobOtherId = protect(bob);

    // Alice's stored PDF becomes a pipe that gives its bytes only when the test says so:
    // a read of it lasts as long as the test wants, as a very large file's would.
    const QString stored = folder + u'/' + q(aliceId) + QStringLiteral(".pdf");
    QVERIFY(QFile::remove(stored));
    // The stored PDF is replaced by a named pipe of the same name, so any read of it blocks until
    // the test writes.
    QCOMPARE(::mkfifo(QFile::encodeName(stored).constData(), 0600), 0);
    // The destructor releases the pipe with nothing, which gives end of file, then joins the
    // reader. A QVERIFY that returns early still lets the server finish its read and lets the test
    // end.
    struct HeldPipe {
        int fd;
        std::thread reader;
        // Gives the bytes and ends the file, whatever the test's outcome, so that the
        // server can stop.
        void release(const std::string& bytes) {
            if (fd < 0)
                return;
            const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            Q_UNUSED(written);
            ::close(fd);
            fd = -1;
        }
        ~HeldPipe() {
            release({});
            if (reader.joinable())
                reader.join();
        }
    } pipe{::open(QFile::encodeName(stored).constData(), O_RDWR | O_CLOEXEC), {}};
    // Opening the pipe read-write returns at once on Linux even with no reader. It also keeps a
    // writer present, so the server's open succeeds and its reads wait for data.
    QVERIFY(pipe.fd >= 0);

    Reply alicePage;
    // This page request blocks inside the server until the pipe gets its bytes.
    pipe.reader = std::thread([&] { alicePage = pageImage(port, aliceId, 1, alice); });
    QDeadlineTimer opened(10000);
    // Polls every 20 ms for up to 10 seconds until some descriptor other than the test's own is
    // open on the pipe, proving the server is reading it.
    while (!openHere(stored, pipe.fd) && !opened.hasExpired())
        QTest::qWait(20);
    QVERIFY2(!opened.hasExpired(), "the server never opened the stored file");

    // While that file is being read, Bob's account is served as usual.
    QCOMPARE(m_http->get("/api/documents/" + bobId + "/pages/1", bob).status, 200);
    QCOMPARE(m_http->post("/api/documents/" + bobOtherId + "/destroy", json::object(), bob).status,
             200);
    QCOMPARE(m_http->get("/api/documents", bob).object().size(), 2u);
    QCOMPARE(m_http->get("/api/documents", alice).status, 200);

    // Writing the real PDF and closing the write end completes the held read, so the waiting page
    // request can render.
    pipe.release(m_pdf);
    pipe.reader.join();
    QCOMPARE(alicePage.status, 200);
    QVERIFY(alicePage.body.starts_with("\x89PNG"));
}

void TestDevServer::testOneFinalizeOfADocumentAtATime() {
    // A stand-in for the page helper that notes each count it makes, and takes its time.
    QTemporaryDir temporary;
    const QString counts = temporary.filePath(QStringLiteral("counts"));
    // The script drains its input. On "count" it appends a line to the counts file, waits two
    // seconds and prints 3. Any other call prints a short image-like output.
    const QString helper =
        helperScript(temporary, QStringLiteral("#!/bin/sh\n"
                                               "cat > /dev/null\n"
                                               "if [ \"$1\" = count ]; then\n"
                                               "  echo counted >> %1; sleep 2; printf 3\n"
                                               "else printf '\\211PNG'; fi\n")
                                    .arg(counts)
                                    .toUtf8());
    QVERIFY(!helper.isEmpty());
    startServer({}, [&](devserver::DevServerOptions& options) {
        options.pdfHelper = helper.toStdString();
        options.pdfTimeLimit = std::chrono::seconds(20);
    });
    const int port = m_server->port();
    const std::string token = registerUser("owner@example.org");
    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "contrat.pdf"}, {"size", m_pdf.size()}}, token);
    const std::string id = slot.object()["id"];
    const Sealed sealed = seal(m_pdf);
    QCOMPARE(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 200);

    // Twenty finalizes of the document at once, as a client that lost patience might send.
    const std::string body = json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}.dump();
    // Each thread writes only its own Reply, so the replies need no lock; the joins make them
    // visible to the checks below.
    std::vector<Reply> replies(20);
    std::vector<std::thread> clients;
    for (Reply& reply : replies) {
        clients.emplace_back([&reply, port, &id, &token, &body] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60);
            const auto result =
                client.Post("/api/documents/" + id + "/finalize",
                            {{"Authorization", "Bearer " + token}}, body, "application/json");
            if (result)
                reply = {result->status, result->body, result->get_header_value("Content-Type")};
        });
    }
    for (std::thread& client : clients)
        client.join();

    int finalized = 0;
    for (const Reply& reply : replies) {
        if (reply.status == 200) {
            ++finalized;
            continue;
        }
        // Requests that came while the first finalize worked, or after it ended, are both answered
        // with 409, each with its own message.
        QCOMPARE(reply.status, 409);
        // Refused while the first one works, or after it is done.
        QVERIFY2(reply.error() == u"Ce document est déjà en cours de finalisation." ||
                     reply.error() == u"Document is already finalized",
                 qPrintable(reply.error()));
    }
    QCOMPARE(finalized, 1);
    // The refused ones opened nothing and counted nothing.
    QFile noted(counts);
    QVERIFY(noted.open(QIODevice::ReadOnly));
    // A single line in the counts file means only one count job ran, so refused finalizes never
    // reached the helper.
    QCOMPARE(noted.readAll().count("counted"), 1);
    const json listed = onlyDocument(token);
    QCOMPARE_JSON(listed["status"], "active");
    QCOMPARE_JSON(listed["pageCount"], 3);
}

void TestDevServer::testBusyFinalizeKeepsDocument() {
    // One page job at a time: page 1 renders in 1.5 s, page 2 runs until the job's time
    // limit kills it.
    QTemporaryDir temporary;
    const QString started = temporary.filePath(QStringLiteral("started"));
    // The script touches the started file and renders page 1 in 1.5 s. It prints 3 for a count,
    // and sleeps on every other render until the 2.5-second limit kills it.
    const QString helper = helperScript(
        temporary, QStringLiteral("#!/bin/sh\n"
                                  "cat > /dev/null\n"
                                  "case \"$1 $2\" in\n"
                                  "  count*) printf 3 ;;\n"
                                  "  'render 1') touch %1; sleep 1.5; printf '\\211PNG' ;;\n"
                                  "  *) exec sleep 60 ;;\n"
                                  "esac\n")
                       .arg(started)
                       .toUtf8());
    QVERIFY(!helper.isEmpty());
    startServer({}, [&](devserver::DevServerOptions& options) {
        options.pdfHelper = helper.toStdString();
        options.pdfTimeLimit = std::chrono::milliseconds(2500);
        options.pdfJobsAtOnce = 1;
    });
    const int port = m_server->port();
    const std::string token = registerUser("owner@example.org");
    // shown is the active document whose pages the renders ask for; id is a second document,
    // uploaded but not yet finalized.
    const std::string shown = protect(token);
    const Reply slot = m_http->post("/api/documents/uploads",
                                    json{{"name", "nouveau.pdf"}, {"size", m_pdf.size()}}, token);
    const std::string id = slot.object()["id"];
    const Sealed sealed = seal(m_pdf);
    QCOMPARE(m_http->put(slot.object()["uploadUrl"], sealed.blob).status, 200);

    // Two renders hold the only place one after the other, the second one from before the
    // finalize came until after it gave up waiting.
    std::vector<std::thread> renders;
    // The first render thread is started, then the test waits up to 10 s for the started file so
    // the single job place is known to be taken.
    renders.emplace_back([&] { pageImage(port, shown, 1, token); });
    QDeadlineTimer running(10000);
    while (!QFileInfo::exists(started) && !running.hasExpired())
        QTest::qWait(20);
    QVERIFY(QFileInfo::exists(started));
    // The second render asks before the finalize, then 500 ms pass, so the finalize waits behind
    // both. Render 1 ends at about 1.5 s, render 2 holds the place until its 2.5-second limit, and
    // the finalize gives up first.
    renders.emplace_back([&] { pageImage(port, shown, 2, token); });
    QTest::qWait(500);
    const json body{{"key", sealed.keyHex}, {"iv", sealed.ivHex}};
    const Reply busy = m_http->post("/api/documents/" + id + "/finalize", body, token);
    for (std::thread& render : renders)
        render.join();
    // The busy finalize is answered 503, and the document stays uploaded and finalizable.
    QCOMPARE(busy.status, 503);
    QCOMPARE(busy.error(), QStringLiteral("Le serveur est occupé : réessayez dans un instant."));

    // The retry that the answer invites finds the document as it was.
    const Reply retried = m_http->post("/api/documents/" + id + "/finalize", body, token);
    QCOMPARE(retried.status, 200);
    QCOMPARE_JSON(retried.object()["pageCount"], 3);
}

void TestDevServer::testPageRenderBounded_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("render overruns")
        << 1 << 422 << QStringLiteral("Le rendu de la page a pris trop de temps.");
    QTest::newRow("render crashes") << 2 << 422 << QStringLiteral("Le rendu de la page a échoué.");
    QTest::newRow("page missing") << 3 << 404 << QStringLiteral("Page not found");
}

void TestDevServer::testPageRenderBounded() {
    QFETCH(int, page);
    QFETCH(int, status);
    QFETCH(QString, error);
    // A stand-in for the page helper: counts three pages, then hangs on page 1, dies on
    // page 2 and finds no page 3.
    QTemporaryDir temporary;
    // Counting prints 3. Page 1 sleeps past the 1.5-second limit, page 2 kills itself with
    // SIGSEGV, and any other page exits with status 3.
    const QString helper = helperScript(temporary, "#!/bin/sh\n"
                                                   "cat > /dev/null\n"
                                                   "case \"$1 $2\" in\n"
                                                   "  count*) printf 3 ;;\n"
                                                   "  'render 1') exec sleep 60 ;;\n"
                                                   "  'render 2') kill -SEGV $$ ;;\n"
                                                   "  *) exit 3 ;;\n"
                                                   "esac\n");
    QVERIFY(!helper.isEmpty());
    startServer({}, [&](devserver::DevServerOptions& options) {
        options.pdfHelper = helper.toStdString();
        options.pdfTimeLimit = std::chrono::milliseconds(1500);
    });
    const int port = m_server->port();
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    Reply rendered;
    std::atomic<bool> renderedYet{false};
    // The render runs on its own thread so that the list request below goes on while it is in
    // progress.
    std::thread render([&] {
        rendered = pageImage(port, id, page, token);
        renderedYet = true;
    });
    // Other requests go on while a page is being rendered.
    QCOMPARE(m_http->get("/api/documents", token).status, 200);
    // Only page 1 hangs long enough for the check to mean something: its render must still be
    // pending when the list answers.
    const bool othersFirst = page != 1 || !renderedYet;
    render.join();
    QVERIFY(othersFirst);
    QCOMPARE(rendered.status, status);
    QCOMPARE(rendered.error(), error);
}

// A raw request carries the Range header exactly as given; "Connection: close" lets readReply end
// at the close even without a Content-Length.
std::string TestDevServer::pageRange(const std::string& token, const std::string& id,
                                     const std::string& range) {
    RawConnection connection(m_server->port());
    connection.send("GET /api/documents/" + id +
                    "/pages/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                    "\r\nRange: " + range + "\r\nConnection: close\r\n\r\n");
    const Reply reply = connection.readReply(20000);
    return std::to_string(reply.status) + ' ' + reply.body;
}

void TestDevServer::testMultipleRangesRefused() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    // One range is served as asked.
    const std::string single = pageRange(token, id, "bytes=0-7");
    QCOMPARE(q(single.substr(0, 4)), QStringLiteral("206 "));
    QCOMPARE(single.substr(4), std::string("\x89PNG\r\n\x1a\n"));

    // Many overlapping ranges of a small image would come back as many whole copies.
    std::string many = "bytes=0-";
    // 2000 ranges in all: the first "0-" plus 1999 more, each asking for the whole image.
    for (int i = 1; i < 2000; ++i)
        many += ",0-";
    const std::string refused = pageRange(token, id, many);
    QCOMPARE(q(refused.substr(0, 4)), QStringLiteral("416 "));
    QCOMPARE_JSON(json::parse(refused.substr(4), nullptr, false),
                  (json{{"error", "Une seule plage d'octets peut être demandée."}}));
}

// A range starting past the end of the image is refused with 416 and a JSON error.
void TestDevServer::testRangePastTheEnd() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    RawConnection connection(m_server->port());
    connection.send("GET /api/documents/" + id +
                    "/pages/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                    "\r\nRange: bytes=99999999-\r\nConnection: close\r\n\r\n");
    const Reply reply = connection.readReply(20000);
    QCOMPARE(reply.status, 416);
    QCOMPARE(q(reply.contentType), QStringLiteral("application/json"));
    QCOMPARE(reply.error(), QStringLiteral("La plage d'octets demandée est hors du document."));
}

void TestDevServer::testPdfJobsWaitInLine_data() {
    QTest::addColumn<int>("jobsAtOnce");
    QTest::addColumn<int>("requests");
    // hang makes each render sleep until its time limit; otherwise each render takes about 0.3 s.
    QTest::addColumn<bool>("hang"); // each render runs until its time limit

    QTest::newRow("six renders, two at once") << 2 << 6 << false;
    QTest::newRow("three endless renders, one at once") << 1 << 3 << true;
}

void TestDevServer::testPdfJobsWaitInLine() {
    QFETCH(int, jobsAtOnce);
    QFETCH(int, requests);
    QFETCH(bool, hang);
    // A stand-in for the page helper that notes how many of its kind are alive when it
    // starts: each one leaves its process id in a folder, and counts the ids still alive
    // (a killed one stays until the server has reaped it).
    QTemporaryDir temporary;
    const QString running = temporary.filePath(QStringLiteral("running"));
    QVERIFY(QDir().mkpath(running));
    const QString counts = temporary.filePath(QStringLiteral("counts"));
    // Each render creates a file named after its process id and counts the files whose processes
    // still exist. It appends the count, then either sleeps until killed or waits 0.3 s and
    // deletes its own file. Counting prints 3 and exits at once.
    const QString helper = helperScript(
        temporary,
        QStringLiteral("#!/bin/sh\n"
                       "cat > /dev/null\n"
                       "if [ \"$1\" = count ]; then printf 3; exit 0; fi\n"
                       "touch %1/$$\n"
                       "n=0\n"
                       "for f in %1/*; do kill -0 \"${f##*/}\" 2>/dev/null && n=$((n+1)); done\n"
                       "echo $n >> %2\n"
                       "%3\n"
                       "printf '\\211PNG'\n")
            .arg(running, counts,
                 hang ? QStringLiteral("exec sleep 60")
                      : QStringLiteral("sleep 0.3; rm %1/$$").arg(running))
            .toUtf8());
    QVERIFY(!helper.isEmpty());
    startServer({}, [&](devserver::DevServerOptions& options) {
        options.pdfHelper = helper.toStdString();
        // Long enough for the three requests to be in line before the first one ends.
        options.pdfTimeLimit = std::chrono::milliseconds(hang ? 2500 : 8000);
        options.pdfJobsAtOnce = std::size_t(jobsAtOnce);
    });
    const int port = m_server->port();
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    // One page request per row's request count, all for page 1 and all started at once.
    std::vector<Reply> replies(static_cast<std::size_t>(requests));
    std::vector<std::thread> clients;
    for (Reply& reply : replies) {
        clients.emplace_back(
            [&reply, port, &id, &token] { reply = pageImage(port, id, 1, token); });
    }
    for (std::thread& client : clients)
        client.join();

    QFile noted(counts);
    QVERIFY(noted.open(QIODevice::ReadOnly));
    const QList<QByteArray> alive = noted.readAll().trimmed().split('\n');
    // Every render saw at least itself and never more than jobsAtOnce processes alive, so the
    // server never ran more jobs than allowed.
    for (const QByteArray& count : alive)
        QVERIFY2(count.toInt() >= 1 && count.toInt() <= jobsAtOnce, count.constData());
    int busy = 0;
    for (const Reply& reply : replies) {
        if (reply.status == 503) {
            ++busy;
            QCOMPARE(reply.error(),
                     QStringLiteral("Le serveur est occupé : réessayez dans un instant."));
        } else {
            QCOMPARE(reply.status, hang ? 422 : 200);
        }
    }
    if (hang) {
        // The first one runs until its limit; of the two waiting meanwhile, at most one
        // gets its turn in time.
        QVERIFY2(busy >= 1, qPrintable(QString::number(busy)));
        QVERIFY(busy < requests);
    } else {
        QCOMPARE(busy, 0);
        QCOMPARE(alive.size(), requests);
    }
}

// Each head lacks the blank line that ends it; testBodyBounds adds it before the body.
void TestDevServer::testBodyBounds_data() {
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body"); // what is sent after the head
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorPart");

    const QString login = QStringLiteral("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const QString credentials =
        QStringLiteral(R"({"email":"bob@example.org","password":"wrong password"})");
    // Content-Length counts UTF-8 bytes, not QString characters.
    const auto length = [](const QString& text) {
        return QStringLiteral("Content-Length: %1\r\n").arg(text.toUtf8().size());
    };

    QTest::newRow("JSON as text/plain")
        << login + QStringLiteral("Content-Type: text/plain\r\n") + length(credentials)
        << credentials << 415 << QStringLiteral("application/json");
    QTest::newRow("JSON without a type")
        << login + length(credentials) << credentials << 415 << QStringLiteral("application/json");
    // A mixed-case media type with a charset parameter is accepted and reaches the password check,
    // which fails with 401.
    QTest::newRow("JSON with a charset")
        << login + QStringLiteral("Content-Type: Application/JSON; charset=utf-8\r\n") +
               length(credentials)
        << credentials << 401 << QStringLiteral("Email ou mot de passe incorrect");
    // 40 000 opening brackets: a short body whose nesting is too deep to be accepted.
    const QString deep = QString(40000, u'[');
    QTest::newRow("deep nesting") << login + QStringLiteral("Content-Type: application/json\r\n") +
                                         length(deep)
                                  << deep << 400 << QStringLiteral("trop imbriqué");
    // Only the first bytes of these bodies are sent: the answer must not wait for the rest.
    QTest::newRow("50 MB sign-in")
        << login + QStringLiteral("Content-Type: text/plain\r\nContent-Length: 50000000\r\n")
        << QString(65536, u'[') << 413 << QStringLiteral("trop volumineux");
    // Chunk sizes are hexadecimal, so "10000" announces 65 536 bytes, the size of the brackets
    // that follow.
    QTest::newRow("chunked sign-in")
        << login +
               QStringLiteral("Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n")
        << QStringLiteral("10000\r\n") + QString(65536, u'[') << 411 << QStringLiteral("longueur");
    const QString bogusUpload =
        QStringLiteral("PUT /upload/%1 HTTP/1.1\r\nHost: 127.0.0.1\r\n").arg(QString(64, u'a'));
    // A chunked upload to an unknown address is refused for the address (404), not for the chunked
    // coding.
    QTest::newRow("chunked upload, unknown address")
        << bogusUpload + QStringLiteral("Transfer-Encoding: chunked\r\n")
        << QStringLiteral("10000\r\n") + QString(65536, u'x') << 404
        << QStringLiteral("Upload not found");
    // With a 1 GB length the size is refused (413) before the unknown address is; with 1 MB below,
    // the address check answers 404.
    QTest::newRow("1 GB upload, unknown address")
        << bogusUpload + QStringLiteral("Content-Length: 1000000000\r\n") << QString(65536, u'x')
        << 413 << QStringLiteral("trop volumineux");
    QTest::newRow("upload, unknown address")
        << bogusUpload + QStringLiteral("Content-Length: 1000000\r\n") << QString(65536, u'x')
        << 404 << QStringLiteral("Upload not found");
    // 40 000 characters make one header line larger than 32 KiB.
    QTest::newRow("header over 32 KiB")
        << login + QStringLiteral("X-Padding: %1\r\n").arg(QString(40000, u'a')) << QString() << 431
        << QStringLiteral("en-tête");
    // No Content-Length and no transfer coding means an empty body, which fails JSON parsing.
    QTest::newRow("no length, no coding")
        << login + QStringLiteral("Content-Type: application/json\r\n") << QString() << 400
        << QStringLiteral("not valid JSON");
}

void TestDevServer::testBodyBounds() {
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, errorPart);
    // The account makes the wrong-password row reach a real password check, and the final sign-in
    // proves each refusal left it unchanged.
    registerUser("bob@example.org");

    RawConnection connection(m_server->port());
    // The head, the blank line and the body go out as one byte string; for the large announced
    // bodies only the first 64 KiB follow.
    QVERIFY(connection.send((head + QStringLiteral("\r\n") + body).toStdString()));
    const Reply reply = connection.readReply(20000);
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.error().contains(errorPart), qPrintable(reply.error()));
    // The refusal changed nothing.
    QCOMPARE(m_http
                 ->post("/api/auth/login",
                        json{{"email", "bob@example.org"}, {"password", "correct horse"}})
                 .status,
             200);
}

void TestDevServer::testSlowHeadersStallNobody() {
    const int port = m_server->port();
    // Sixteen clients send their headers a byte at a time and never finish them.
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Sixteen connections each send an unfinished header line, which leaves the server waiting for
    // the rest.
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        QVERIFY(slow.back()->send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    std::atomic<bool> done{false};
    // Each slow connection gets one more byte every 200 ms; a failed send is ignored, since a
    // server that drops a slow client is allowed here.
    std::thread trickle([&] {
        while (!done) {
            for (auto& connection : slow)
                connection->send("x", 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    QTest::qWait(300);

    RawConnection normal(port);
    // A normal request with no token; a 401 proves the server answered it.
    normal.send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // A generous bound: only a server that waits for the slow clients misses it.
    const Reply reply = normal.readReply(8000);
    done = true;
    trickle.join();
    QCOMPARE(reply.status, 401);
}

// A client that keeps its connection by sending a small request now and then.
static const std::string idleRequest = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void TestDevServer::testIdleConnectionsMakeRoom() {
    startServer({}, [](devserver::DevServerOptions& options) { options.connectionsAtOnce = 8; });
    const int port = m_server->port();
    // As many keep-alive clients as the server has places, each asking again every second,
    // well within the time a connection may wait for its next request.
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Eight keep-alive connections fill the eight places, each confirmed by its first 404 before
    // the loop moves on.
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        QVERIFY(idle.back()->send(idleRequest));
        QCOMPARE(idle.back()->readReply(8000).status, 404);
    }
    std::atomic<bool> done{false};
    std::thread keepAlive([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Every second, each connection asks again; a connection the server has closed fails
            // its send and is skipped.
            for (auto& connection : idle) {
                if (connection->send(idleRequest, 100))
                    connection->readReply(200);
            }
        }
    });

    RawConnection normal(port);
    normal.send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // A generous bound: only a server whose places stay taken misses it.
    const Reply reply = normal.readReply(8000);
    done = true;
    keepAlive.join();
    QCOMPARE(reply.status, 401);
}

void TestDevServer::testExpectContinue_data() {
    QTest::addColumn<QString>("head");
    // 100 means the server is expected to send "100 Continue" first.
    QTest::addColumn<int>("status"); // of the first reply
    QTest::addColumn<QString>("errorPart");

    const QString expect = QStringLiteral("Expect: 100-continue\r\n");
    const QString login = QStringLiteral("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: application/json\r\n") +
                          expect;
    QTest::newRow("50 MB sign-in") << login + QStringLiteral("Content-Length: 50000000\r\n") << 413
                                   << QStringLiteral("trop volumineux");
    QTest::newRow("chunked sign-in") << login + QStringLiteral("Transfer-Encoding: chunked\r\n")
                                     << 411 << QStringLiteral("longueur");
    QTest::newRow("1 GB upload")
        << QStringLiteral("PUT /upload/%1 HTTP/1.1\r\nHost: 127.0.0.1\r\n").arg(QString(64, u'a')) +
               expect + QStringLiteral("Content-Length: 1000000000\r\n")
        << 413 << QStringLiteral("trop volumineux");
    // A body within bounds is asked for, then answered.
    QTest::newRow("sign-in") << login + QStringLiteral("Content-Length: 2\r\n") << 100 << QString();
}

void TestDevServer::testExpectContinue() {
    QFETCH(QString, head);
    QFETCH(int, status);
    QFETCH(QString, errorPart);

    RawConnection connection(m_server->port());
    // Only the head and the blank line are sent, never a body, as a client waiting for "100
    // Continue" would.
    QVERIFY(connection.send((head + QStringLiteral("\r\n")).toStdString()));
    if (status != 100) {
        // The refusal comes instead of "100 Continue": the client never sends the body.
        const Reply refusal = connection.readReply(8000);
        QCOMPARE(refusal.status, status);
        QVERIFY2(refusal.error().contains(errorPart), qPrintable(refusal.error()));
        // After the refusal, the server closes the connection within 8 seconds instead of waiting
        // for a body that will not come.
        QVERIFY(connection.endsWithin(8000));
        return;
    }
    // readReply returns the interim reply alone; the final reply is read from the same connection
    // after the body "{}" is sent.
    QCOMPARE(connection.readReply(8000).status, 100);
    QVERIFY(connection.send("{}"));
    const Reply reply = connection.readReply(8000);
    QCOMPARE(reply.status, 400);
    QVERIFY2(reply.error().contains(u"invalid member"), qPrintable(reply.error()));
}

// The head of a ciphertext upload, as a client that sends its body slowly starts it.
static std::string uploadHead(const std::string& uploadUrl, std::size_t length) {
    return "PUT " + uploadUrl +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

void TestDevServer::testUploadsAtOnce_data() {
    QTest::addColumn<int>("holders");      // slow uploads under way, one address each
    QTest::addColumn<bool>("sameAddress"); // whether the refused one goes to the first's
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("same address") << 1 << true << 409
                                  << QStringLiteral(
                                         "Un envoi vers cette adresse est déjà en cours.");
    QTest::newRow("one account's fifth upload")
        << 4 << false << 429
        << QStringLiteral("Trop d'envois simultanés pour ce compte : réessayez dans un instant.");
}

void TestDevServer::testUploadsAtOnce() {
    QFETCH(int, holders);
    QFETCH(bool, sameAddress);
    QFETCH(int, status);
    QFETCH(QString, error);
    const std::string token = registerUser("owner@example.org");
    const Sealed sealed = seal(m_pdf);
    std::vector<std::string> addresses;
    // With a different address, one more slot than holders is created, and addresses.back() is the
    // extra one. With the same address (one holder), addresses.back() is the holder's own address.
    for (int i = 0; i < holders + (sameAddress ? 0 : 1); ++i) {
        const Reply slot = m_http->post("/api/documents/uploads",
                                        json{{"name", "a.pdf"}, {"size", m_pdf.size()}}, token);
        QCOMPARE(slot.status, 201);
        addresses.push_back(slot.object()["uploadUrl"]);
    }
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < holders; ++i) {
        slow.push_back(std::make_unique<RawConnection>(m_server->port()));
        // Each holder sends its head and the first 100 bytes of the body, then stops, so its
        // upload stays under way.
        QVERIFY(slow.back()->send(uploadHead(addresses[i], sealed.blob.size()) +
                                  sealed.blob.substr(0, 100)));
    }
    // Lets the server start reading those bodies.
    QTest::qWait(500);

    const std::string refusedAddress = addresses.back();
    const Reply refused = m_http->put(refusedAddress, sealed.blob);
    QCOMPARE(refused.status, status);
    QCOMPARE(refused.error(), error);
    // The refusal kept the address: once the slow uploads are given up, it takes the body.
    slow.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_http->put(refusedAddress, sealed.blob).status, 200, 8000);
}

void TestDevServer::testTricklingUploadEnds() {
    const std::string token = registerUser("owner@example.org");
    // A slot of the largest size allowed, so the announced body is within bounds and only its pace
    // is at fault.
    const Reply slot = m_http->post(
        "/api/documents/uploads",
        json{{"name", "a.pdf"}, {"size", devserver::DocumentStore::largestDocument}}, token);
    QCOMPARE(slot.status, 201);
    RawConnection connection(m_server->port());
    QVERIFY(connection.send(
        uploadHead(slot.object()["uploadUrl"], devserver::DocumentStore::largestDocument + 16)));
    // A byte every half second: never silent for long, yet the body would take years.
    Reply reply;
    const auto giveUp = std::chrono::steady_clock::now() + 15s;
    // Each round sends one byte and waits up to 500 ms for a reply, for at most 15 seconds in all.
    // A server that bounds only the silence between bytes would never answer within it.
    while (reply.status == 0 && std::chrono::steady_clock::now() < giveUp) {
        connection.send("x", 100);
        reply = connection.readReply(500);
    }
    QCOMPARE(reply.status, 400);
    QVERIFY2(reply.error().contains(u"en entier"), qPrintable(reply.error()));
}

void TestDevServer::testSlowUploadsStallNobody() {
    // Eight places, twelve slow uploads: without a bound on slow uploads, they would hold every
    // place.
    startServer({}, [](devserver::DevServerOptions& options) { options.connectionsAtOnce = 8; });
    const int port = m_server->port();
    const std::string token = registerUser("owner@example.org");
    const Reply slot = m_http->post(
        "/api/documents/uploads",
        json{{"name", "a.pdf"}, {"size", devserver::DocumentStore::largestDocument}}, token);
    QCOMPARE(slot.status, 201);
    // More slow uploads to one address than the server has places, each sending a byte
    // now and then.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        // All twelve heads go to one address with an announced body far larger than what is sent;
        // send results are not checked, since a server that refuses or drops some of them is
        // allowed.
        slow.back()->send(
            uploadHead(slot.object()["uploadUrl"], devserver::DocumentStore::largestDocument + 16));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& connection : slow)
                connection->send("x", 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    QTest::qWait(300);

    RawConnection normal(port);
    normal.send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // A generous bound: only a server whose places the slow uploads keep misses it.
    const Reply reply = normal.readReply(8000);
    done = true;
    trickle.join();
    QCOMPARE(reply.status, 401);
}

// ---- links ----

void TestDevServer::testShareOptions_data() {
    QTest::addColumn<QString>("options");

    // Each row is a set of share options merged over the defaults that share() sends.
    QTest::newRow("no limit, no expiry") << QStringLiteral(R"({})");
    QTest::newRow("open limit") << QStringLiteral(R"({"maxViews":3})");
    QTest::newRow("app only") << QStringLiteral(R"({"appOnly":true})");
    QTest::newRow("one hour") << QStringLiteral(R"({"expiresInHours":1})");
    QTest::newRow("thirty days, limit, app only") << QStringLiteral(
        R"({"expiresInHours":720,"maxViews":100,"appOnly":true,"watermarkText":"bob@example.org"})");
}

void TestDevServer::testShareOptions() {
    QFETCH(QString, options);
    const json asked = json::parse(options.toStdString());
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    const json created = share(token, id, asked);
    QVERIFY(created["shareId"].is_string());
    const std::string link = created["token"];
    // Links are at least 32 characters long.
    QVERIFY(link.size() >= 32);
    QCOMPARE_JSON(created["url"],
                  "http://127.0.0.1:" + std::to_string(m_server->port()) + "/v/" + link);

    const json listed = onlyDocument(token)["shares"];
    QCOMPARE(listed.size(), 1u);
    const json& info = listed[0];
    QCOMPARE_JSON(info["token"], link);
    // An absent option is compared with the default share() sent, such as the default watermark or
    // appOnly false.
    QCOMPARE_JSON(info["watermarkText"], asked.value("watermarkText", "Alice"));
    QCOMPARE_JSON(info["viewCount"], 0);
    QCOMPARE_JSON(info["isRevoked"], false);
    QCOMPARE_JSON(info["appOnly"], asked.value("appOnly", false));
    // maxViews and expiresAt appear in the listing only when the share asked for them.
    QCOMPARE(info.contains("maxViews"), asked.contains("maxViews"));
    if (asked.contains("maxViews"))
        QCOMPARE_JSON(info["maxViews"], asked["maxViews"]);
    const QDateTime createdAt = parsedDate(info["createdAt"]);
    QVERIFY(createdAt.isValid());
    QCOMPARE(info.contains("expiresAt"), asked.contains("expiresInHours"));
    if (asked.contains("expiresInHours")) {
        const QDateTime expiresAt = parsedDate(info["expiresAt"]);
        // Expiry is exactly the asked hours after creation, to the millisecond: 720 hours gives 2
        // 592 000 000 ms.
        QCOMPARE(createdAt.msecsTo(expiresAt), asked["expiresInHours"].get<qint64>() * 3600 * 1000);
    }
}

// Each body is posted as given, without the defaults of share(), so a missing member stays
// missing.
void TestDevServer::testShareRefusals_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("blank watermark") << QStringLiteral(R"({"watermarkText":" \n","appOnly":false})")
                                     << QStringLiteral("watermarkText");
    QTest::newRow("watermark missing")
        << QStringLiteral(R"({"appOnly":false})") << QStringLiteral("watermarkText");
    QTest::newRow("appOnly missing")
        << QStringLiteral(R"({"watermarkText":"A"})") << QStringLiteral("appOnly");
    QTest::newRow("appOnly as text")
        << QStringLiteral(R"({"watermarkText":"A","appOnly":"true"})") << QStringLiteral("appOnly");
    QTest::newRow("limit 0") << QStringLiteral(
                                    R"({"watermarkText":"A","appOnly":false,"maxViews":0})")
                             << QStringLiteral("maxViews");
    QTest::newRow("limit 101") << QStringLiteral(
                                      R"({"watermarkText":"A","appOnly":false,"maxViews":101})")
                               << QStringLiteral("maxViews");
    QTest::newRow("limit as text")
        << QStringLiteral(R"({"watermarkText":"A","appOnly":false,"maxViews":"5"})")
        << QStringLiteral("maxViews");
    QTest::newRow("expiry 0 hours")
        << QStringLiteral(R"({"watermarkText":"A","appOnly":false,"expiresInHours":0})")
        << QStringLiteral("expiresInHours");
}

void TestDevServer::testShareRefusals() {
    QFETCH(QString, body);
    QFETCH(QString, errorPart);
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);

    const Reply reply = m_http->post("/api/documents/" + id + "/share", body.toStdString(), token);
    QCOMPARE(reply.status, 400);
    QVERIFY2(reply.error().contains(errorPart), qPrintable(reply.error()));
    // A refused share adds nothing to the document's shares.
    QCOMPARE_JSON(onlyDocument(token)["shares"], json::array());
}

void TestDevServer::testShareUrlIgnoresHost() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string body = json{{"watermarkText", "Alice"}, {"appOnly", false}}.dump();

    RawConnection connection(m_server->port());
    connection.send("POST /api/documents/" + id +
                    "/share HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    const Reply reply = connection.readReply(20000);
    QCOMPARE(reply.status, 201);
    const std::string link = reply.object()["token"];
    QCOMPARE_JSON(reply.object()["url"],
                  "http://127.0.0.1:" + std::to_string(m_server->port()) + "/v/" + link);
}

void TestDevServer::testShareUrlOnEveryAddress() {
    // The server listens on every address, and the link still names 127.0.0.1.
    startServer({}, [](devserver::DevServerOptions& options) { options.host = "0.0.0.0"; });
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const json created = share(token, id);
    QCOMPARE_JSON(created["url"], "http://127.0.0.1:" + std::to_string(m_server->port()) + "/v/" +
                                      created["token"].get<std::string>());
}

void TestDevServer::testRevokeRecordsOnce() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const json created = share(token, id);
    const std::string path =
        "/api/documents/" + id + "/shares/" + created["token"].get<std::string>() + "/revoke";

    // Revoking twice answers 200 both times.
    QCOMPARE(m_http->post(path, json::object(), token).status, 200);
    QCOMPARE(m_http->post(path, json::object(), token).status, 200);
    QCOMPARE_JSON(onlyDocument(token)["shares"][0]["isRevoked"], true);
    // The audit holds a single link_revoked event; its time is copied from a second audit call,
    // since only the time is not known in advance.
    QCOMPARE_JSON(auditOf(token, id),
                  (json::array({{{"eventType", "link_revoked"},
                                 {"shareId", created["shareId"]},
                                 {"createdAt", auditOf(token, id)[0]["createdAt"]}}})));

    const Reply unknown =
        m_http->post("/api/documents/" + id + "/shares/nope/revoke", json::object(), token);
    QCOMPARE(unknown.status, 404);
    QCOMPARE(unknown.error(), QStringLiteral("Share link not found"));
}

// ---- the reader's page ----

void TestDevServer::testViewerRecordsView() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const json created = share(token, id, json{{"watermarkText", "Alice Martin"}});
    const std::string link = created["token"];

    // Opening the link returns HTML with the watermark text and records one view of page 1.
    const Reply page = m_http->get("/v/" + link);
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.starts_with("text/html"));
    QVERIFY(page.body.find("Alice Martin") != std::string::npos);

    json info = onlyDocument(token)["shares"][0];
    QCOMPARE_JSON(info["viewCount"], 1);
    json events = auditOf(token, id);
    QCOMPARE(events.size(), 1u);
    QCOMPARE_JSON(events[0]["eventType"], "view");
    QCOMPARE_JSON(events[0]["shareId"], created["shareId"]);
    QCOMPARE_JSON(events[0]["pageNumber"], 1);
    QVERIFY(parsedDate(events[0]["createdAt"]).isValid());

    // The page's images and event reports work only with the session of that open.
    const QRegularExpressionMatch image =
        QRegularExpression(QStringLiteral(R"(src="(/v/[0-9a-f]+/pages/2\?s=([0-9a-f]+))\")"))
            .match(q(page.body));
    QVERIFY2(image.hasMatch(), page.body.c_str());
    const Reply png = m_http->get(image.captured(1).toStdString());
    QCOMPARE(png.status, 200);
    QVERIFY(png.body.starts_with("\x89PNG"));
    // A session that does not match, or no session at all, is refused with 403.
    QCOMPARE(m_http->get("/v/" + link + "/pages/2?s=" + std::string(32, '0')).status, 403);
    QCOMPARE(m_http->get("/v/" + link + "/pages/2").status, 403);

    const std::string session = image.captured(2).toStdString();
    QCOMPARE(
        m_http
            ->post("/v/" + link + "/events",
                   json{{"session", session}, {"eventType", "print_attempt"}, {"pageNumber", 2}})
            .status,
        200);
    QCOMPARE(
        m_http
            ->post("/v/" + link + "/events", json{{"session", session}, {"eventType", "Bad Type"}})
            .status,
        400);
    // The audit lists the newest event first, so the print attempt comes before the view.
    events = auditOf(token, id);
    QCOMPARE(events.size(), 2u);
    QCOMPARE_JSON(events[0]["eventType"], "print_attempt");
    QCOMPARE_JSON(events[0]["pageNumber"], 2);

    // Each open of the link adds one to viewCount.
    QCOMPARE(m_http->get("/v/" + link).status, 200);
    QCOMPARE_JSON(onlyDocument(token)["shares"][0]["viewCount"], 2);
}

void TestDevServer::testViewerRefusals_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("action");
    // opensAllowed is the number of successful opens made before the final one; status 0 means the
    // final open succeeds too. lastEvent is the newest audit event, and empty means none.
    QTest::addColumn<int>("opensAllowed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastEvent");

    QTest::newRow("revoked") << QStringLiteral(R"({})") << QStringLiteral("revoke") << 1 << 410
                             << QStringLiteral("This link has been revoked")
                             << QStringLiteral("link_revoked");
    // With a 24-hour expiry and the clock moved 24 hours on, the link has expired; one minute less
    // (next row) it still opens.
    QTest::newRow("expired") << QStringLiteral(R"({"expiresInHours":24})")
                             << QStringLiteral("wait 24h") << 1 << 410
                             << QStringLiteral("This link has expired") << QStringLiteral("view");
    QTest::newRow("not yet expired")
        << QStringLiteral(R"({"expiresInHours":24})") << QStringLiteral("wait 23h59") << 3 << 0
        << QString() << QStringLiteral("view");
    QTest::newRow("open limit") << QStringLiteral(R"({"maxViews":2})") << QString() << 2 << 403
                                << QStringLiteral("maximum number of views")
                                << QStringLiteral("view");
    QTest::newRow("app only") << QStringLiteral(R"({"appOnly":true})") << QString() << 0 << 403
                              << QStringLiteral("only be opened in the Quorvelle app")
                              << QStringLiteral("app_only_blocked");
    QTest::newRow("destroyed") << QStringLiteral(R"({})") << QStringLiteral("destroy") << 1 << 410
                               << QStringLiteral("Document has been destroyed")
                               << QStringLiteral("view");
    QTest::newRow("unknown link") << QStringLiteral(R"({})") << QStringLiteral("unknown") << 0
                                  << 404 << QStringLiteral("Share link not found") << QString();
}

void TestDevServer::testViewerRefusals() {
    QFETCH(QString, options);
    QFETCH(QString, action);
    QFETCH(int, opensAllowed);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, lastEvent);
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id, json::parse(options.toStdString()))["token"];

    // One open before the change, when the link allows it.
    int opened = 0;
    // The unknown-link and app-only rows make no open first: one has no real link, the other
    // allows none.
    if (action != u"unknown" && opensAllowed > 0) {
        QCOMPARE(m_http->get("/v/" + link).status, 200);
        ++opened;
    }
    if (action == u"revoke")
        QCOMPARE(m_http
                     ->post("/api/documents/" + id + "/shares/" + link + "/revoke", json::object(),
                            token)
                     .status,
                 200);
    if (action == u"destroy")
        QCOMPARE(m_http->post("/api/documents/" + id + "/destroy", json::object(), token).status,
                 200);
    // Moving the clock offset changes the server's time at once, through the clock set in
    // startServer.
    if (action == u"wait 24h")
        m_clockOffsetSeconds = 24 * 3600;
    if (action == u"wait 23h59")
        m_clockOffsetSeconds = 24 * 3600 - 60;
    // Completes the allowed opens; the one made before the change counts among them.
    for (; opened < opensAllowed; ++opened)
        QCOMPARE(m_http->get("/v/" + link).status, 200);

    // 48 'f' characters form a link that was never issued.
    const Reply refused = m_http->get("/v/" + (action == u"unknown" ? std::string(48, 'f') : link));
    if (status == 0) {
        QCOMPARE(refused.status, 200);
    } else {
        QCOMPARE(refused.status, status);
        QVERIFY(refused.contentType.starts_with("text/html"));
        QVERIFY2(q(refused.body).contains(message), refused.body.c_str());
    }

    // Only successful opens count.
    const json document = onlyDocument(token);
    // Refused opens count nothing: the open-limit row ends with viewCount 2, the not-yet-expired
    // row with 3 + 1 = 4.
    QCOMPARE(document["shares"][0]["viewCount"].get<int>(), opensAllowed + (status == 0 ? 1 : 0));
    const json events = auditOf(token, id);
    if (lastEvent.isEmpty()) {
        QCOMPARE_JSON(events, json::array());
    } else {
        QVERIFY(!events.empty());
        QCOMPARE(q(events[0]["eventType"].get<std::string>()), lastEvent);
    }
}

void TestDevServer::testViewerEscapesUserText() {
    const std::string token = registerUser("owner@example.org");
    // The document name and the watermark hold markup that must not reach the page as markup.
    const Reply slot = m_http->post(
        "/api/documents/uploads",
        json{{"name", "<img src=x onerror=alert(1)>.pdf"}, {"size", m_pdf.size()}}, token);
    const std::string id = slot.object()["id"];
    const Sealed sealed = seal(m_pdf);
    m_http->put(slot.object()["uploadUrl"], sealed.blob);
    m_http->post("/api/documents/" + id + "/finalize",
                 json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    const std::string link =
        share(token, id, json{{"watermarkText", "<script>alert(\"x\")</script>"}})["token"];

    const Reply page = m_http->get("/v/" + link);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.find("<script>alert") == std::string::npos);
    QVERIFY(page.body.find("<img src=x") == std::string::npos);
    // The watermark is a CSS string: nothing in it can end the string or the style.
    QVERIFY(page.body.find(R"("\3c script\3e alert\28 \22 x\22 \29 \3c \2f script\3e ")") !=
            std::string::npos);
    // The document name appears HTML-escaped in the page.
    QVERIFY(page.body.find("&lt;img src=x onerror=alert(1)&gt;.pdf") != std::string::npos);
}

// ---- destruction, isolation, devices, storage ----

void TestDevServer::testViewerEventRefusals_data() {
    QTest::addColumn<QString>("eventType");
    // pageNumber 0 sends no pageNumber member; the test PDF has pages 1 to 3, so 3 is the last
    // valid page.
    QTest::addColumn<qint64>("pageNumber"); // 0: absent
    QTest::addColumn<int>("status");

    QTest::newRow("copy, no page") << QStringLiteral("copy_attempt") << qint64(0) << 200;
    QTest::newRow("right click, last page")
        << QStringLiteral("right_click_attempt") << qint64(3) << 200;
    QTest::newRow("key blocked, first page")
        << QStringLiteral("keyboard_blocked_s") << qint64(1) << 200;
    QTest::newRow("a type of the reader's own") << QStringLiteral("made_up") << qint64(0) << 400;
    // A reader may not report "view"; only an open records it.
    QTest::newRow("a view, which only an open records")
        << QStringLiteral("view") << qint64(1) << 400;
    QTest::newRow("page below 1") << QStringLiteral("print_attempt") << qint64(-5) << 400;
    QTest::newRow("page past the end") << QStringLiteral("print_attempt") << qint64(4) << 400;
    // 2^62 lies far past the last page; it also checks that large integers are refused rather than
    // overflowing.
    QTest::newRow("page 2^62") << QStringLiteral("print_attempt") << (qint64(1) << 62) << 400;
}

void TestDevServer::testViewerEventRefusals() {
    QFETCH(QString, eventType);
    QFETCH(qint64, pageNumber);
    QFETCH(int, status);
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id)["token"];
    const Reply page = m_http->get("/v/" + link);
    // The session of this open is read from the page's data-session attribute.
    const QRegularExpressionMatch session =
        QRegularExpression(QStringLiteral(R"re(data-session="([0-9a-f]+)")re")).match(q(page.body));
    QVERIFY(session.hasMatch());

    json event{{"session", session.captured(1).toStdString()},
               {"eventType", eventType.toStdString()}};
    if (pageNumber != 0)
        event["pageNumber"] = pageNumber;
    QCOMPARE(m_http->post("/v/" + link + "/events", event).status, status);
    const json events = auditOf(token, id);
    // The open itself recorded a view, so an accepted event makes two entries and a refused one
    // leaves one.
    QCOMPARE(events.size(), status == 200 ? 2u : 1u);
    if (status == 200)
        QCOMPARE_JSON(events[0]["eventType"], eventType.toStdString());
}

void TestDevServer::testHeadUsesNoOpen_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("status");

    // The app-only link answers 403 to HEAD as it would to an open.
    QTest::newRow("link of one open") << QStringLiteral(R"({"maxViews":1})") << 200;
    QTest::newRow("app-only link") << QStringLiteral(R"({"appOnly":true})") << 403;
}

void TestDevServer::testHeadUsesNoOpen() {
    QFETCH(QString, options);
    QFETCH(int, status);
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id, json::parse(options.toStdString()))["token"];

    // Asked as often as a link checker likes, a HEAD answers like an open would.
    httplib::Client client("127.0.0.1", m_server->port());
    // Three HEAD requests leave viewCount at 0 and the audit empty, so even a one-open link stays
    // usable.
    for (int i = 0; i < 3; ++i) {
        const auto head = client.Head("/v/" + link);
        QVERIFY(head);
        QCOMPARE(head->status, status);
    }
    QCOMPARE_JSON(onlyDocument(token)["shares"][0]["viewCount"], 0);
    QCOMPARE_JSON(auditOf(token, id), json::array());

    // The open that shows the document is still there to be used.
    QCOMPARE(m_http->get("/v/" + link).status, status);
    // A GET then opens or blocks as usual and records one event: a view, or the app-only block.
    QCOMPARE_JSON(onlyDocument(token)["shares"][0]["viewCount"], status == 200 ? 1 : 0);
    QCOMPARE(auditOf(token, id).size(), 1u);
}

void TestDevServer::testViewerEventsBounded() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id)["token"];
    const QRegularExpression sessionPattern(QStringLiteral(R"re(data-session="([0-9a-f]+)")re"));
    const auto openSession = [&] {
        return sessionPattern.match(q(m_http->get("/v/" + link).body)).captured(1).toStdString();
    };
    const std::string session = openSession();
    QVERIFY(!session.empty());

    httplib::Client client("127.0.0.1", m_server->port());
    // One kept-alive connection carries all the reports, so the bound applies to the session
    // rather than to a connection.
    client.set_keep_alive(true);
    const auto report = [&](const std::string& from) {
        const json event{{"session", from}, {"eventType", "window_blur"}};
        const auto result = client.Post("/v/" + link + "/events", event.dump(), "application/json");
        return result ? Reply{result->status, result->body, {}} : Reply{};
    };
    // Exactly mostEventsPerSession reports from one session are accepted, each checked.
    const int most = devserver::DocumentStore::mostEventsPerSession;
    for (int i = 0; i < most; ++i) {
        const Reply recorded = report(session);
        QVERIFY2(recorded.status == 200, qPrintable(QString::number(i)));
    }
    // Past the bound, one reading adds nothing more however much it sends.
    for (int i = 0; i < 50; ++i) {
        const Reply refused = report(session);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.error(), QStringLiteral("Trop d'événements pour cette lecture : les "
                                                 "suivants ne sont pas enregistrés."));
    }
    // The audit holds the view of the open plus the accepted events; the refused ones added
    // nothing.
    QCOMPARE(auditOf(token, id).size(), std::size_t(1 + most));

    // Another open is another reading.
    QCOMPARE(report(openSession()).status, 200);
    // A new open adds its own view and one accepted event, so two more entries.
    QCOMPARE(auditOf(token, id).size(), std::size_t(3 + most));
}

void TestDevServer::testDestroy() {
    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    const std::string link = share(token, id)["token"];
    const std::string base = "/api/documents/" + id;

    QCOMPARE(m_http->post(base + "/destroy", json::object(), token).status, 200);
    // A destroyed document stays listed, with status "destroyed" and its share still shown.
    const json document = onlyDocument(token);
    QCOMPARE_JSON(document["status"], "destroyed");
    QCOMPARE(document["shares"].size(), 1u);

    // Every owner action and the reader's link are answered 410 once the document is destroyed,
    // including a second destroy.
    const Reply routes[] = {
        m_http->post(base + "/destroy", json::object(), token),
        m_http->post(base + "/share", json{{"watermarkText", "A"}, {"appOnly", false}}, token),
        m_http->post(base + "/shares/" + link + "/revoke", json::object(), token),
        m_http->get(base + "/pages/1", token),
        m_http->get("/v/" + link),
    };
    for (const Reply& reply : routes) {
        QCOMPARE(reply.status, 410);
        QVERIFY2(q(reply.body).contains(u"Document has been destroyed"), reply.body.c_str());
    }
    // The owner still reads what happened.
    QCOMPARE(m_http->get(base + "/audit", token).status, 200);
}

void TestDevServer::testOwnerIsolation_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("body");

    QTest::newRow("audit") << QStringLiteral("GET") << QStringLiteral("/audit") << QString();
    QTest::newRow("page image") << QStringLiteral("GET") << QStringLiteral("/pages/1") << QString();
    QTest::newRow("share") << QStringLiteral("POST") << QStringLiteral("/share")
                           << QStringLiteral(R"({"watermarkText":"Mallory","appOnly":false})");
    QTest::newRow("revoke") << QStringLiteral("POST") << QStringLiteral("/shares/LINK/revoke")
                            << QStringLiteral("{}");
    QTest::newRow("destroy") << QStringLiteral("POST") << QStringLiteral("/destroy")
                             << QStringLiteral("{}");
    // The finalize row sends a well-formed key and IV so that only ownership decides the answer.
    QTest::newRow("finalize")
        << QStringLiteral("POST") << QStringLiteral("/finalize")
        << QStringLiteral(R"({"key":"%1","iv":"%2"})").arg(QString(64, u'0'), QString(32, u'0'));
}

void TestDevServer::testOwnerIsolation() {
    QFETCH(QString, method);
    QFETCH(QString, route);
    QFETCH(QString, body);
    const std::string alice = registerUser("alice@example.org");
    const std::string bob = registerUser("bob@example.org");
    const std::string id = protect(alice);
    const std::string link = share(alice, id)["token"];
    // LINK in the route is replaced by the first account's real share link.
    const std::string path = "/api/documents/" + id +
                             QString(route).replace(QStringLiteral("LINK"), q(link)).toStdString();

    const Reply reply =
        m_http->send(method.toStdString(), path, body.toStdString(), "Bearer " + bob);
    QCOMPARE(reply.status, 404);
    // The body is exactly the same as for a document that does not exist, so it does not show
    // whether the document exists.
    QCOMPARE(q(reply.body), QStringLiteral(R"({"error":"Document not found"})"));

    // The refused call changed nothing: the second account still has no documents, and the first
    // account's document, share and empty audit are unchanged.
    QCOMPARE_JSON(m_http->get("/api/documents", bob).object(), json::array());
    const json document = onlyDocument(alice);
    QCOMPARE_JSON(document["status"], "active");
    QCOMPARE(document["shares"].size(), 1u);
    QCOMPARE_JSON(document["shares"][0]["isRevoked"], false);
    QCOMPARE_JSON(auditOf(alice, id), json::array());
}

void TestDevServer::testDevices() {
    const std::string alice = registerUser("alice@example.org");
    const std::string bob = registerUser("bob@example.org");
    const json device{
        {"token", "a1b2c3"}, {"topic", "app.quorvelle.ios"}, {"environment", "production"}};

    QCOMPARE(m_http->post("/api/devices", device, alice).status, 200);
    // Registering without a topic is refused with 400.
    QCOMPARE(
        m_http
            ->post("/api/devices", json{{"token", "a1b2c3"}, {"environment", "production"}}, alice)
            .status,
        400);
    // Another account cannot remove it.
    const Reply foreign = m_http->del("/api/devices/a1b2c3", bob);
    QCOMPARE(foreign.status, 404);
    QCOMPARE(foreign.error(), QStringLiteral("Device not found"));
    QCOMPARE(m_http->del("/api/devices/a1b2c3", alice).status, 200);
    // A second delete by the owner finds nothing, since the first removed the device.
    QCOMPARE(m_http->del("/api/devices/a1b2c3", alice).status, 404);
}

void TestDevServer::testDataFolder() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString folder = temporary.filePath(QStringLiteral("data"));
    startServer(folder);

    // stat failing gives -1; the mask keeps the permission bits together with setuid, setgid and
    // sticky, so any extra bit would fail the comparison.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    };
    QCOMPARE(modeOf(folder), 0700);

    const std::string token = registerUser("owner@example.org");
    const std::string id = protect(token);
    // Each finalized document leaves two files named after its id: the sealed upload and the
    // decrypted PDF.
    const QString sealedPath = folder + u'/' + q(id) + QStringLiteral(".sealed");
    const QString pdfPath = folder + u'/' + q(id) + QStringLiteral(".pdf");
    QCOMPARE(modeOf(sealedPath), 0600);
    QCOMPARE(modeOf(pdfPath), 0600);
    // The sealed file keeps the tag and the ciphertext, 16 bytes more than the PDF; the PDF file
    // has the plaintext's exact size.
    QCOMPARE(QFileInfo(sealedPath).size(), qint64(m_pdf.size() + 16));
    QCOMPARE(QFileInfo(pdfPath).size(), qint64(m_pdf.size()));
    QCOMPARE(m_http->get("/api/documents/" + id + "/pages/1", token).status, 200);

    // Ids that would lead out of the folder never reach it.
    for (const char* id : {"..%2F..%2Fetc%2Fpasswd", "..", "%2E%2E"}) {
        QCOMPARE(m_http->get(std::string("/api/documents/") + id + "/pages/1", token).status, 404);
        QCOMPARE(m_http
                     ->post(std::string("/api/documents/") + id + "/finalize",
                            json{{"key", std::string(64, '0')}, {"iv", std::string(32, '0')}},
                            token)
                     .status,
                 404);
    }

    // Destroying the document removes both of its files.
    QCOMPARE(m_http->post("/api/documents/" + id + "/destroy", json::object(), token).status, 200);
    QVERIFY(!QFileInfo::exists(sealedPath));
    QVERIFY(!QFileInfo::exists(pdfPath));

    // What is left when the server stops goes with it.
    protect(token);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    // Stopping the server removes the files of the document left active. QTest calls cleanup again
    // after the test, which only resets pointers that are already empty.
    cleanup();
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
}

QTEST_MAIN(TestDevServer)
#include "TestDevServer.moc"
