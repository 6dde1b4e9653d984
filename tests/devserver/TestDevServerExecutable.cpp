#include "DevServerTestKit.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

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

private:
    struct Started {
        int port = 0;
        QStringList lines;
    };
    // Starts the server and reads its first lines (1 without --demo, 3 with it).
    static Started start(QProcess& process, const QStringList& arguments, int lineCount);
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
        if (!process.canReadLine() && !process.waitForReadyRead(20000))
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

// The server's peak resident memory, in KiB, from /proc.
qint64 peakMemory(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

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
    const Started started = start(process, {QStringLiteral("--port"), QStringLiteral("0")}, 1);
    QVERIFY(started.port > 0);
    const qint64 before = peakMemory(process.processId());
    QVERIFY(before > 0);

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
    const qint64 after = peakMemory(process.processId());
    // The body was never held: the peak grew by far less than what was sent.
    QVERIFY2(after - before < 40 * 1024,
             qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));

    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

QTEST_MAIN(TestDevServerExecutable)
#include "TestDevServerExecutable.moc"
