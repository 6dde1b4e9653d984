#include "DevServerTestKit.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace kit;

// The executable as its users start it: the first line names the port it listens on,
// --demo adds a usable account, SIGTERM stops it cleanly.
class TestDevServerExecutable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void testDemoAccount_data();
    void testDemoAccount();
    void testRefusesBadPort();
    void testStopsOnSignal_data();
    void testStopsOnSignal();
    void testBodiesStayUnread_data();
    void testBodiesStayUnread();
    void testCompressedBodiesRefused_data();
    void testCompressedBodiesRefused();
    void testPageCountBounded();
    void testSlowBodiesStallNobody();
    void testHalfClosedConnectionsEnd();
    void testChunkLinesBounded_data();
    void testChunkLinesBounded();

private:
    struct Started {
        int port = 0;
        QStringList lines;
    };
    // Starts the server and reads its first lines (1 without --demo, 3 with it).
    static Started start(QProcess& process, const QStringList& arguments, int lineCount);
    // Starts the server on a free port, without and with the demo account (of password
    // "trial run 42").
    static Started startPlain(QProcess& process);
    static Started startWithDemo(QProcess& process);
    // Stops it as its users do; false when it does not end.
    static bool stop(QProcess& process);
};

TestDevServerExecutable::Started
TestDevServerExecutable::start(QProcess& process, const QStringList& arguments, int lineCount) {
    process.setProgram(QStringLiteral(DEVSERVER_EXECUTABLE));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    Started started;
    if (!process.waitForStarted(10000))
        return started;
    while (started.lines.size() < lineCount) {
        if (!process.canReadLine() && !process.waitForReadyRead(60000))
            break;
        while (process.canReadLine() && started.lines.size() < lineCount)
            started.lines.append(QString::fromUtf8(process.readLine()).chopped(1));
    }
    const QRegularExpressionMatch first =
        QRegularExpression(QStringLiteral(R"(^listening on http://127\.0\.0\.1:(\d+)$)"))
            .match(started.lines.value(0));
    if (first.hasMatch())
        started.port = first.captured(1).toInt();
    return started;
}

TestDevServerExecutable::Started TestDevServerExecutable::startPlain(QProcess& process) {
    return start(process, {QStringLiteral("--port"), QStringLiteral("0")}, 1);
}

bool TestDevServerExecutable::stop(QProcess& process) {
    process.terminate();
    return process.waitForFinished(10000);
}

TestDevServerExecutable::Started TestDevServerExecutable::startWithDemo(QProcess& process) {
    return start(process,
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                  QStringLiteral("--demo-password"), QStringLiteral("trial run 42")},
                 3);
}

void TestDevServerExecutable::testDemoAccount_data() {
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<QString>("password"); // empty: generated

    QTest::newRow("generated password") << QStringList() << QString();
    QTest::newRow("chosen password")
        << QStringList{QStringLiteral("--demo-password"), QStringLiteral("trial run 42")}
        << QStringLiteral("trial run 42");
}

void TestDevServerExecutable::testDemoAccount() {
    QFETCH(QStringList, extraArguments);
    QFETCH(QString, password);
    QTemporaryDir temporary;
    const QString data = temporary.filePath(QStringLiteral("data"));

    QProcess process;
    const Started started =
        start(process,
              QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                          QStringLiteral("--data"), data} +
                  extraArguments,
              3);
    QVERIFY2(started.port > 0, qPrintable(started.lines.join(u'|') +
                                          QString::fromUtf8(process.readAllStandardError())));
    QCOMPARE(started.lines.value(1), QStringLiteral("demo account: demo@quorvelle.test"));
    QVERIFY(started.lines.value(2).startsWith(u"demo password: "));
    const QString printed = started.lines.value(2).mid(15);
    if (password.isEmpty())
        QVERIFY(printed.size() >= 12);
    else
        QCOMPARE(printed, password);

    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(data).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0700);

    const Http http(started.port);
    const Reply login = http.post("/api/auth/login", json{{"email", "demo@quorvelle.test"},
                                                          {"password", printed.toStdString()}});
    QCOMPARE(login.status, 200);
    QCOMPARE(http.post("/api/auth/login",
                       json{{"email", "demo@quorvelle.test"}, {"password", "guess guess"}})
                 .status,
             401);
    const std::string token = login.object()["token"];

    // The executable has no GUI application: opening and rendering a PDF still work.
    const std::string pdf = threePagePdf();
    const Reply slot = http.post("/api/documents/uploads",
                                 json{{"name", "essai.pdf"}, {"size", pdf.size()}}, token);
    QCOMPARE(slot.status, 201);
    const std::string id = slot.object()["id"];
    const Sealed sealed = seal(pdf);
    QCOMPARE(http.put(slot.object()["uploadUrl"], sealed.blob).status, 200);
    const Reply finalized = http.post("/api/documents/" + id + "/finalize",
                                      json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    QCOMPARE(finalized.status, 200);
    QCOMPARE_JSON(finalized.object()["pageCount"], 3);
    const Reply page = http.get("/api/documents/" + id + "/pages/2", token);
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.starts_with("\x89PNG"));
    QCOMPARE(QDir(data).entryList(QDir::Files).size(), 2);

    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Nothing secret goes to the error stream.
    QCOMPARE(process.readAllStandardError(), QByteArray());
    // A clean stop takes the documents' files with it.
    QCOMPARE(QDir(data).entryList(QDir::Files), QStringList());
}

void TestDevServerExecutable::testRefusesBadPort() {
    QProcess process;
    process.start(QStringLiteral(DEVSERVER_EXECUTABLE),
                  {QStringLiteral("--port"), QStringLiteral("70000")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

namespace {

// How far the server's peak memory has grown since this was made.
class PeakGrowth {
public:
    explicit PeakGrowth(const QProcess& process)
        : m_pid(process.processId())
        , m_before(peakMemory(m_pid)) {}
    bool measured() const { return m_before > 0; }
    // True when the growth stays under the bound; says what it was in `text` otherwise.
    bool under(qint64 kibibytes) {
        const qint64 after = peakMemory(m_pid);
        m_text = QStringLiteral("%1 KiB -> %2 KiB").arg(m_before).arg(after).toUtf8();
        return after - m_before < kibibytes;
    }
    const char* text() const { return m_text.constData(); }

private:
    qint64 m_pid;
    qint64 m_before;
    QByteArray m_text;
};

std::string signIn(const Http& http, const QString& password) {
    const Reply login = http.post("/api/auth/login", json{{"email", "demo@quorvelle.test"},
                                                          {"password", password.toStdString()}});
    return login.status == 200 ? login.object()["token"].get<std::string>() : std::string();
}

// Upload slot and ciphertext; gives the document id and the finalize body.
std::pair<std::string, std::string> upload(const Http& http, const std::string& token,
                                           const std::string& pdf) {
    const Reply slot =
        http.post("/api/documents/uploads", json{{"name", "a.pdf"}, {"size", pdf.size()}}, token);
    if (slot.status != 201)
        return {};
    const Sealed sealed = seal(pdf);
    if (http.put(slot.object()["uploadUrl"], sealed.blob).status != 200)
        return {};
    return {slot.object()["id"], json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}.dump()};
}

} // namespace

void TestDevServerExecutable::testStopsOnSignal_data() {
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestDevServerExecutable::testStopsOnSignal() {
    QFETCH(int, signalNumber);
    QTemporaryDir temporary;
    const QString data = temporary.filePath(QStringLiteral("data"));
    QProcess process;
    const Started started = start(process,
                                  {QStringLiteral("--port"), QStringLiteral("0"),
                                   QStringLiteral("--demo"), QStringLiteral("--demo-password"),
                                   QStringLiteral("trial run 42"), QStringLiteral("--data"), data},
                                  3);
    QVERIFY(started.port > 0);
    const Http http(started.port);
    const std::string token = signIn(http, QStringLiteral("trial run 42"));
    QVERIFY(!token.empty());

    // A protected document, then a hostile one whose finalize keeps a page job busy, and a
    // client that never finishes its header.
    const auto [id, key] = upload(http, token, threePagePdf());
    QCOMPARE(http.post("/api/documents/" + id + "/finalize", key, token).status, 200);
    const auto [hostileId, hostileKey] = upload(http, token, selfContainingPdf());
    QVERIFY(!hostileId.empty());
    RawConnection finalize(started.port);
    QVERIFY(finalize.send("POST /api/documents/" + hostileId +
                          "/finalize HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Authorization: Bearer " +
                          token +
                          "\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                          std::to_string(hostileKey.size()) + "\r\n\r\n" + hostileKey));
    RawConnection unfinished(started.port);
    QVERIFY(unfinished.send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    QTest::qWait(500);
    QVERIFY(QDir(data).entryList(QDir::Files).size() >= 2);

    ::kill(pid_t(process.processId()), signalNumber);
    // Well before the page job's own time limit would have ended it.
    QVERIFY(process.waitForFinished(3000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QDir(data).entryList(QDir::Files), QStringList());
}

void TestDevServerExecutable::testBodiesStayUnread_data() {
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("status");

    QTest::newRow("chunked upload to an unknown address")
        << QStringLiteral(
               "PUT /upload/%1 HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n")
               .arg(QString(64, u'a'))
        << true << 404;
    QTest::newRow("50 MB of brackets to sign in")
        << QStringLiteral(
               "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
               "Content-Length: 50000000\r\n\r\n")
        << false << 413;
}

void TestDevServerExecutable::testBodiesStayUnread() {
    QFETCH(QString, head);
    QFETCH(bool, chunked);
    QFETCH(int, status);
    QProcess process;
    const Started started = startPlain(process);
    QVERIFY(started.port > 0);
    PeakGrowth growth(process);
    QVERIFY(growth.measured());

    // Sends the body in 1 MiB pieces (50 MB, or 512 MiB chunked) for as long as the server
    // takes them.
    RawConnection connection(started.port);
    QVERIFY(connection.send(head.toStdString()));
    const std::string piece(1 << 20, '[');
    const std::string chunk = "100000\r\n" + piece + "\r\n";
    const int pieces = chunked ? 512 : 47;
    for (int i = 0; i < pieces; ++i) {
        if (!connection.send(chunked ? chunk : piece, 2000))
            break;
    }
    const Reply reply = connection.readReply(10000);
    QCOMPARE(reply.status, status);
    // The body was never held: the peak grew by far less than what was sent.
    QVERIFY2(growth.under(40 * 1024), growth.text());

    QVERIFY(stop(process));
}

void TestDevServerExecutable::testCompressedBodiesRefused_data() {
    QTest::addColumn<bool>("gzip");

    QTest::newRow("gzip") << true;
    QTest::newRow("deflate") << false;
}

void TestDevServerExecutable::testCompressedBodiesRefused() {
    QFETCH(bool, gzip);
    QProcess process;
    const Started started = startPlain(process);
    QVERIFY(started.port > 0);
    PeakGrowth growth(process);
    QVERIFY(growth.measured());

    // 65 MB of spaces, a valid JSON text, in about 63 KB: under the limit until inflated.
    const std::string body = compressed(std::string(65'000'000, ' '), gzip);
    QVERIFY(body.size() < 64 * 1024);
    const std::string head =
        "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Encoding: " +
        std::string(gzip ? "gzip" : "deflate") +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawConnection>(started.port));
        QVERIFY(clients.back()->send(head + body));
    }
    for (auto& client : clients) {
        const Reply reply = client->readReply(20000);
        QCOMPARE(reply.status, 415);
        QVERIFY2(reply.error().contains(u"compressé"), qPrintable(reply.error()));
    }
    QVERIFY2(growth.under(100 * 1024), growth.text());

    QVERIFY(stop(process));
}

void TestDevServerExecutable::testPageCountBounded() {
    QProcess process;
    const Started started = startWithDemo(process);
    QVERIFY(started.port > 0);
    const Http http(started.port);
    const std::string token = signIn(http, QStringLiteral("trial run 42"));
    QVERIFY(!token.empty());
    PeakGrowth growth(process);

    // Two kilobytes that claim a million pages: refused, and nothing of it is kept.
    const std::string bomb = repeatedKidPdf({100, 100, 100});
    QVERIFY(bomb.size() < 4096);
    const Reply slot =
        http.post("/api/documents/uploads", json{{"name", "a.pdf"}, {"size", bomb.size()}}, token);
    QCOMPARE(slot.status, 201);
    const Sealed sealed = seal(bomb);
    QCOMPARE(http.put(slot.object()["uploadUrl"], sealed.blob).status, 200);
    const Reply refused =
        http.post("/api/documents/" + slot.object()["id"].get<std::string>() + "/finalize",
                  json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.error(),
             QStringLiteral("Le document compte plus de 5000 pages : il est refusé."));
    QCOMPARE_JSON(http.get("/api/documents", token).object(), json::array());
    QCOMPARE(http.put(slot.object()["uploadUrl"], sealed.blob).status, 404);

    // As many pages as a document may have, and a long watermark: six opens at once cost
    // a few megabytes, not the page count times the watermark.
    const auto [id, key] = upload(http, token, repeatedKidPdf({5000}));
    const Reply finalized = http.post("/api/documents/" + id + "/finalize", key, token);
    QCOMPARE(finalized.status, 200);
    QCOMPARE_JSON(finalized.object()["pageCount"], 5000);
    const Reply link =
        http.post("/api/documents/" + id + "/share",
                  json{{"watermarkText", std::string(2000, 'w')}, {"appOnly", false}}, token);
    QCOMPARE(link.status, 201);
    const std::string path = "/v/" + link.object()["token"].get<std::string>();
    std::vector<Reply> opened(6);
    std::vector<std::thread> readers;
    for (Reply& reply : opened)
        readers.emplace_back([&http, &reply, &path] { reply = http.get(path); });
    for (std::thread& reader : readers)
        reader.join();
    for (const Reply& reply : opened) {
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.body.size() < 2'000'000, qPrintable(QString::number(reply.body.size())));
        QVERIFY(reply.body.find("data-page=\"5000\"") != std::string::npos);
    }
    QVERIFY2(growth.under(100 * 1024), growth.text());

    QVERIFY(stop(process));
}

void TestDevServerExecutable::testSlowBodiesStallNobody() {
    QProcess process;
    const Started started = startPlain(process);
    QVERIFY(started.port > 0);
    PeakGrowth growth(process);

    // More clients than the server has connections, each with a whole sign-in header and
    // then a body byte a second: without a deadline of its own, a body keeps its
    // connection for as long as a byte comes within the silence limit.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 270; ++i) {
        slow.push_back(std::make_unique<RawConnection>(started.port));
        QVERIFY(slow.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n"));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& connection : slow)
                connection->send(" ", 100);
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    RawConnection normal(started.port);
    normal.send("GET /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // About the time a slow header may take: only a server that waits for the slow
    // bodies misses it.
    const Reply reply = normal.readReply(12000);
    done = true;
    trickle.join();
    QCOMPARE(reply.status, 401);
    QVERIFY2(growth.under(100 * 1024), growth.text());

    QVERIFY(stop(process));
}

void TestDevServerExecutable::testHalfClosedConnectionsEnd() {
    QProcess process;
    const Started started = startPlain(process);
    QVERIFY(started.port > 0);
    const qint64 ticksBefore = processorTicks(process.processId());
    QVERIFY(ticksBefore >= 0);

    // Unfinished headers, then nothing more can come.
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawConnection>(started.port));
        QVERIFY(clients.back()->send("GET / HTTP/1.1\r\nHost: x\r\n"));
        clients.back()->closeWriting();
    }
    // Well under the header time limit, which would otherwise end them.
    for (auto& client : clients)
        QVERIFY(client->endsWithin(5000));
    const qint64 ticks = processorTicks(process.processId()) - ticksBefore;
    // Under a second of processor time for the four of them.
    QVERIFY2(ticks < 100, qPrintable(QString::number(ticks)));

    // A whole request followed by a half-close is still answered.
    RawConnection whole(started.port);
    QVERIFY(whole.send("GET /api/documents HTTP/1.1\r\nHost: x\r\n\r\n"));
    whole.closeWriting();
    QCOMPARE(whole.readReply(10000).status, 401);

    QVERIFY(stop(process));
}

void TestDevServerExecutable::testChunkLinesBounded_data() {
    QTest::addColumn<QString>("start");   // the body's first bytes
    QTest::addColumn<QString>("endless"); // then sent again and again

    QTest::newRow("chunk size without end") << QString() << QStringLiteral("3030");
    QTest::newRow("trailer line without end")
        << QStringLiteral("0\r\nX-Trailer: ") << QStringLiteral("aaaa");
}

void TestDevServerExecutable::testChunkLinesBounded() {
    QFETCH(QString, start);
    QFETCH(QString, endless);
    QProcess process;
    const Started started = startWithDemo(process);
    QVERIFY(started.port > 0);
    const Http http(started.port);
    const std::string token = signIn(http, QStringLiteral("trial run 42"));
    QVERIFY(!token.empty());
    const std::string pdf = threePagePdf();
    const Reply slot =
        http.post("/api/documents/uploads", json{{"name", "a.pdf"}, {"size", pdf.size()}}, token);
    QCOMPARE(slot.status, 201);
    const std::string uploadUrl = slot.object()["uploadUrl"];
    PeakGrowth growth(process);

    // Up to 32 MiB of one line, for as long as the server takes it.
    RawConnection connection(started.port);
    QVERIFY(connection.send("PUT " + uploadUrl +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            start.toStdString()));
    std::string piece;
    while (piece.size() < (1 << 20))
        piece += endless.toStdString();
    for (int i = 0; i < 32; ++i) {
        if (!connection.send(piece, 2000))
            break;
    }
    const Reply reply = connection.readReply(10000);
    QCOMPARE(reply.status, 400);
    QVERIFY2(growth.under(8 * 1024), growth.text());

    // Chunks as a client sends them still make an upload, with extensions and trailers.
    const Sealed sealed = seal(pdf);
    std::string body;
    for (std::size_t at = 0; at < sealed.blob.size(); at += 1000) {
        const std::string part = sealed.blob.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        body += std::string(size) + (at == 0 ? ";name=value" : "") + "\r\n" + part + "\r\n";
    }
    body += "0\r\nX-Checksum: none\r\n\r\n";
    RawConnection chunked(started.port);
    QVERIFY(chunked.send("PUT " + uploadUrl +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         body));
    QCOMPARE(chunked.readReply(10000).status, 200);
    QCOMPARE(http.post("/api/documents/" + slot.object()["id"].get<std::string>() + "/finalize",
                       json{{"key", sealed.keyHex}, {"iv", sealed.ivHex}}, token)
                 .status,
             200);

    QVERIFY(stop(process));
}

QTEST_MAIN(TestDevServerExecutable)
#include "TestDevServerExecutable.moc"
