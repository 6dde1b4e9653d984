// The road of one file, end to end and through real parts only: a PDF handed to the real
// QuorvelleShare executable on an X display of this test's own, the panel driven with
// xdotool like a person would, the real stand-in server behind it. Checks that the server
// opened exactly the original bytes, that the link still pastes once the executable has
// gone, and that opening the link is a view the owner then finds in the document's audit.
//
// The executable starts signed in: the test logs in over HTTP and stores the session with
// SessionStore on the Secret Service store the executable uses too. The session bus leads
// nowhere here (see tests/e2e/CMakeLists.txt), so both fall back to the session file in
// the application-group folder of the test's own XDG_DATA_HOME: no keyring is touched.

#include "AwaitTask.h"
#include "ShortProgram.h"
#include "WaitUntil.h"

#include "core/APIClient.h"
#include "core/AuditEvent.h"
#include "core/DocumentItem.h"
#include "core/SessionStore.h"
#include "core/UrlSession.h"
#include "platform/LibsecretSecretStore.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// The application group of the executables' Info values.
const QString appGroup = QStringLiteral("app.quorvelle.shared");
const QString panelTitle = QStringLiteral("Protéger avec Quorvelle");
const QString recipient = QStringLiteral("Camille Martin");

using Outcome = ShortProgramOutcome;

// A three-page PDF with text on every page, as an office program would write it.
QByteArray threePagePdf()
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Rapport trimestriel"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        for (int page = 1; page <= 3; ++page) {
            if (page > 1)
                writer.newPage();
            QFont font = painter.font();
            font.setPointSize(24);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter,
                             QStringLiteral("Rapport trimestriel — page %1").arg(page));
            painter.fillRect(QRect(writer.width() / 8, writer.height() / 3, writer.width() * 3 / 4,
                                   writer.height() / 10 * page),
                             QColor(30 * page, 80, 160));
        }
    }
    return bytes;
}

} // namespace

class TestProtectRoad : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QProcess m_display;
    QProcess m_server;
    QProcessEnvironment m_environment;
    QUrl m_base;
    QString m_email;
    QString m_password;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    Outcome tool(const QStringList& command, int limitMs = 10'000) const
    {
        return runShortProgram(command.first(), command.mid(1), m_environment, limitMs);
    }

    QString clipboardText() const
    {
        const Outcome read = tool({QStringLiteral("xclip"), QStringLiteral("-o"), QStringLiteral("-selection"),
                                   QStringLiteral("clipboard")},
                                  5'000);
        return read.finished && read.exitCode == 0 ? QString::fromUtf8(read.out) : QString();
    }

    // The visible window with the panel's title, or empty.
    QString panelWindow() const
    {
        const Outcome found = tool({QStringLiteral("xdotool"), QStringLiteral("search"),
                                    QStringLiteral("--onlyvisible"), QStringLiteral("--name"), panelTitle});
        return QString::fromUtf8(found.out).split(u'\n').value(0).trimmed();
    }

    int windowHeight(const QString& window) const
    {
        const Outcome geometry = tool({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"),
                                       QStringLiteral("--shell"), window});
        for (const QByteArray& line : geometry.out.split('\n')) {
            if (line.startsWith("HEIGHT="))
                return line.mid(7).toInt();
        }
        return 0;
    }

    // A picture of the screen once it has settled (two shots in a row alike: the panel
    // animates its changes of screen), kept in the build folder for people to look at.
    void screenshot(const QString& name) const
    {
        const QString shot = path(QStringLiteral("shot.png"));
        QByteArray previous;
        QByteArray current;
        waitUntil([&] {
            previous = current;
            tool({QStringLiteral("import"), QStringLiteral("-window"), QStringLiteral("root"), shot}, 20'000);
            QFile file(shot);
            current = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return !current.isEmpty() && current == previous;
        }, 5'000);
        QFile::remove(QStringLiteral(SCREENSHOT_DIR "/") + name);
        QFile::rename(shot, QStringLiteral(SCREENSHOT_DIR "/") + name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // No bus: the Secret Service cannot be reached, the session file stands in.
        QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));

        // An X server of this test's own, so that no other test's clipboard or windows meet
        // this one's. It writes its display number on the descriptor it is given.
        m_display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QVERIFY2(m_display.waitForStarted(10'000), "Xvfb did not start");
        QByteArray number;
        QVERIFY(waitUntil([&] {
            number += m_display.readAllStandardOutput();
            return number.endsWith('\n') || m_display.state() == QProcess::NotRunning;
        }, 20'000));
        QVERIFY2(!number.trimmed().isEmpty(), "Xvfb gave no display number");

        QDir().mkpath(path(QStringLiteral("data")));
        QDir().mkpath(path(QStringLiteral("tmp")));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        m_environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));

        m_server.start(QStringLiteral(DEVSERVER_EXECUTABLE),
                       {QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--data"), path(QStringLiteral("server"))});
        QVERIFY2(m_server.waitForStarted(10'000), "the stand-in server did not start");
        QByteArray lines;
        QVERIFY2(waitUntil([&] {
            lines += m_server.readAllStandardOutput();
            return lines.count('\n') >= 3 || m_server.state() == QProcess::NotRunning;
        }, 20'000), "the stand-in server did not say where it listens");
        for (const QByteArray& line : lines.split('\n')) {
            if (line.startsWith("listening on "))
                m_base = QUrl(QString::fromUtf8(line.mid(13)));
            else if (line.startsWith("demo account: "))
                m_email = QString::fromUtf8(line.mid(14));
            else if (line.startsWith("demo password: "))
                m_password = QString::fromUtf8(line.mid(15));
        }
        QVERIFY(m_base.isValid() && m_base.host() == u"127.0.0.1");
        QVERIFY(!m_email.isEmpty() && !m_password.isEmpty());
        m_environment.insert(QStringLiteral("QUORVELLE_API"), m_base.toString());
    }

    void cleanupTestCase()
    {
        stop(m_server);
        stop(m_display);
    }

    void testProtectShareAndView()
    {
        // Signed in beforehand, as the application or an earlier panel would have left it.
        const Session session = awaitTask(APIClient{m_base, std::nullopt}.login(m_email, m_password));
        LibsecretSecretStore secrets;
        const SessionStore store(secrets, [] { return appGroup; }, path(QStringLiteral("data")));
        store.save(session);
        const QFileInfo sessionFile(path(QStringLiteral("data/") + appGroup + QStringLiteral("/session.json")));
        QVERIFY2(sessionFile.exists(), "the session did not go to the fallback file");
        QCOMPARE(sessionFile.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        const QByteArray original = threePagePdf();
        QVERIFY(original.startsWith("%PDF-"));
        const QString pdf = path(QStringLiteral("Rapport trimestriel été.pdf"));
        {
            QFile file(pdf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(original), original.size());
        }

        QProcess share;
        share.setProcessEnvironment(m_environment);
        share.start(QStringLiteral(SHARE_EXECUTABLE), {pdf});
        QVERIFY2(share.waitForStarted(10'000), "QuorvelleShare did not start");
        auto stopShare = qScopeGuard([&] {
            if (share.state() != QProcess::NotRunning) {
                share.kill();
                share.waitForFinished();
            }
        });

        QString window;
        if (!waitUntil([&] { return !(window = panelWindow()).isEmpty(); }, 30'000)) {
            // What the executable said, and whether it is still there, tells a slow start
            // from a crash.
            const QString state = share.state() == QProcess::NotRunning
                ? QStringLiteral("it ended with status %1").arg(share.exitCode())
                : QStringLiteral("it is still running");
            QFAIL(qPrintable(QStringLiteral("the panel did not appear; ") + state + QStringLiteral("; it said: ")
                             + QString::fromLocal8Bit(share.readAllStandardError())));
        }
        // The panel first shows a small placeholder (120 high) until the staged copy is
        // ready; the protection form that replaces it is taller.
        QVERIFY2(waitUntil([&] { return windowHeight(window) > 120; }, 30'000),
                 "the panel never showed the protection form");
        QCOMPARE(tool({QStringLiteral("xdotool"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})
                     .exitCode,
                 0);
        screenshot(QStringLiteral("protect-road-form.png"));

        // The form opens with the recipient field focused; Return there protects.
        QCOMPARE(tool({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("--delay"),
                       QStringLiteral("20"), recipient})
                     .exitCode,
                 0);
        QCOMPARE(tool({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Return")}).exitCode, 0);

        const QString linkPrefix = m_base.toString() + QStringLiteral("/v/");
        QString link;
        QVERIFY2(waitUntil([&] { return (link = clipboardText()).startsWith(linkPrefix); }, 60'000),
                 "no link reached the clipboard");
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{16,}$")).match(link.mid(linkPrefix.size())).hasMatch(),
                 qPrintable(link));
        screenshot(QStringLiteral("protect-road-done.png"));

        // "Terminé" is the done screen's default button.
        QCOMPARE(tool({QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Return")}).exitCode, 0);
        QVERIFY2(share.waitForFinished(20'000), "QuorvelleShare did not end after Terminé");
        QCOMPARE(share.exitStatus(), QProcess::NormalExit);
        const QByteArray errors = share.readAllStandardError();
        QVERIFY2(!errors.contains("3072"), errors.constData());
        QCOMPARE(share.exitCode(), 0);

        // The link still pastes with the executable gone, and its staging copy is gone too.
        QCOMPARE(clipboardText(), link);
        // Ending the X server also ends the program that keeps the link on its clipboard;
        // nothing below needs a display.
        stop(m_display);
        QCOMPARE(QDir(path(QStringLiteral("tmp")))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                     .filter(QRegularExpression(QStringLiteral("^[0-9A-Fa-f-]{36}$"))),
                 QStringList());

        // The owner's list: one protected document of three pages with that one link.
        const APIClient owner{m_base, session.token};
        const auto documents = awaitTask(owner.request<QList<DocumentItem>>(QStringLiteral("GET"),
                                                                            QStringLiteral("/api/documents")));
        QCOMPARE(documents.size(), 1);
        const DocumentItem document = documents.first();
        QCOMPARE(document.name, QFileInfo(pdf).fileName());
        QCOMPARE(document.status, QStringLiteral("active"));
        QCOMPARE(document.pageCount, 3);
        QVERIFY(document.shares && document.shares->size() == 1);
        QCOMPARE(document.shares->first().token, link.mid(linkPrefix.size()));
        QCOMPARE(document.shares->first().watermarkText, recipient);
        QCOMPARE(document.shares->first().viewCount, 0);

        // The server stored ciphertext, and what it opened with the key is the original,
        // byte for byte.
        QFile sealed(path(QStringLiteral("server/") + document.id + QStringLiteral(".sealed")));
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        const QByteArray sealedBytes = sealed.readAll();
        QCOMPARE(sealedBytes.size(), original.size() + 16);
        QVERIFY(!sealedBytes.contains("%PDF-"));
        QFile opened(path(QStringLiteral("server/") + document.id + QStringLiteral(".pdf")));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QVERIFY2(opened.readAll() == original, "the server's decrypted copy differs from the original PDF");

        // No view yet; opening the link's page is one.
        const auto before = awaitTask(owner.audit(document.id));
        QVERIFY(std::none_of(before.begin(), before.end(),
                             [](const AuditEvent& event) { return event.eventType == u"view"; }));
        const TransferResult page = awaitTask(APIClient::urlSession().send(
            QNetworkRequest(QUrl(link)), QByteArrayLiteral("GET"), std::nullopt, {}));
        QCOMPARE(page.failure, TransferResult::Failure::none);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains(recipient.toUtf8()));

        const auto after = awaitTask(owner.audit(document.id));
        QCOMPARE(after.size(), before.size() + 1);
        const auto views = std::count_if(after.begin(), after.end(),
                                         [](const AuditEvent& event) { return event.eventType == u"view"; });
        QCOMPARE(views, 1);
        const auto view = std::find_if(after.begin(), after.end(),
                                       [](const AuditEvent& event) { return event.eventType == u"view"; });
        QVERIFY(view->shareId && !view->shareId->isEmpty());
        const auto listed = awaitTask(owner.request<QList<DocumentItem>>(QStringLiteral("GET"),
                                                                         QStringLiteral("/api/documents")));
        QCOMPARE(listed.first().shares->first().viewCount, 1);
    }
};

QTEST_MAIN(TestProtectRoad)
#include "TestProtectRoad.moc"
