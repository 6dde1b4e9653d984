#include "DevServerTestKit.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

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

private:
    struct Started {
        int port = 0;
        QStringList lines;
    };
    // Starts the server and reads its first lines (1 without --demo, 3 with it).
    static Started start(QProcess& process, const QStringList& arguments, int lineCount);
};

TestDevServerExecutable::Started TestDevServerExecutable::start(QProcess& process,
                                                                const QStringList& arguments, int lineCount)
{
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
    const QRegularExpressionMatch first = QRegularExpression(QStringLiteral(R"(^listening on http://127\.0\.0\.1:(\d+)$)"))
                                              .match(started.lines.value(0));
    if (first.hasMatch())
        started.port = first.captured(1).toInt();
    return started;
}

void TestDevServerExecutable::testDemoAccount_data()
{
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<QString>("password"); // empty: generated

    QTest::newRow("generated password") << QStringList() << QString();
    QTest::newRow("chosen password") << QStringList{QStringLiteral("--demo-password"), QStringLiteral("trial run 42")}
                                     << QStringLiteral("trial run 42");
}

void TestDevServerExecutable::testDemoAccount()
{
    QFETCH(QStringList, extraArguments);
    QFETCH(QString, password);
    QTemporaryDir temporary;
    const QString data = temporary.filePath(QStringLiteral("data"));

    QProcess process;
    const Started started = start(process,
                                  QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                                              QStringLiteral("--data"), data}
                                      + extraArguments,
                                  3);
    QVERIFY2(started.port > 0, qPrintable(started.lines.join(u'|') + QString::fromUtf8(process.readAllStandardError())));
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
    const Reply login = http.post("/api/auth/login",
                                  json{{"email", "demo@quorvelle.test"}, {"password", printed.toStdString()}});
    QCOMPARE(login.status, 200);
    QCOMPARE(http.post("/api/auth/login", json{{"email", "demo@quorvelle.test"}, {"password", "guess guess"}}).status,
             401);
    const std::string token = login.object()["token"];

    // The executable has no GUI application: opening and rendering a PDF still work.
    const std::string pdf = threePagePdf();
    const Reply slot = http.post("/api/documents/uploads", json{{"name", "essai.pdf"}, {"size", pdf.size()}}, token);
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

void TestDevServerExecutable::testRefusesBadPort()
{
    QProcess process;
    process.start(QStringLiteral(DEVSERVER_EXECUTABLE), {QStringLiteral("--port"), QStringLiteral("70000")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

QTEST_MAIN(TestDevServerExecutable)
#include "TestDevServerExecutable.moc"
