// The real QuorvelleShare and QuorvelleAction on a desktop of the test's own (Xvfb with
// openbox as the window manager), against the stand-in server. Keys are typed with xdotool
// as soon as the panel is on screen and active, with no click and no explicit focusing
// first: what a person types right away must land in the field the panel offers (the
// e-mail on the sign-in screen, the recipient on the form), and Escape must cancel. The
// effect is checked where it ends: the session the sign-in stored, the links the server
// made, the exit status. The session bus leads nowhere (see CMakeLists.txt): sessions go
// to the fallback file in the test's own XDG_DATA_HOME.

#include "AwaitTask.h"
#include "PrivateDesktop.h"
#include "WaitUntil.h"

#include "core/APIClient.h"
#include "core/DocumentItem.h"
#include "core/SessionStore.h"
#include "platform/LibsecretSecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString appGroup = QStringLiteral("app.quorvelle.shared");
const QString panelTitle = QStringLiteral("Protéger avec Quorvelle");
// The placeholder the window shows while the file is staged and its header read.
const QString placeholderSize = QStringLiteral("420x120");
const QString email = QStringLiteral("demo@quorvelle.test");

} // namespace

class TestExtensionKeyboard : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateDesktop> m_desktop;
    QProcess m_server;
    QUrl m_base;
    const QString m_password = QStringLiteral("essai-2024-pdf");

    QString path(const QString& name) const { return m_dir.filePath(name); }

    SessionStore sessionStore(LibsecretSecretStore& secrets) const {
        return SessionStore(
            secrets, [] { return appGroup; }, path(QStringLiteral("data")));
    }

    std::optional<Session> storedSession() const {
        LibsecretSecretStore secrets;
        return sessionStore(secrets).load();
    }

    void storeSession(const Session& session) const {
        LibsecretSecretStore secrets;
        sessionStore(secrets).save(session);
    }

    void clearSession() const {
        LibsecretSecretStore secrets;
        sessionStore(secrets).clear();
    }

    Session signIn() const {
        return awaitTask(APIClient{m_base, std::nullopt}.login(email, m_password));
    }

    // The recipients of every link of the demo account, oldest document first.
    QStringList recipients() const {
        const APIClient owner{m_base, signIn().token};
        const auto documents = awaitTask(owner.request<QList<DocumentItem>>(
            QStringLiteral("GET"), QStringLiteral("/api/documents")));
        QStringList names;
        for (const DocumentItem& document : documents) {
            for (const ShareLinkInfo& link : document.shares.value_or(QList<ShareLinkInfo>{}))
                names.append(link.watermarkText);
        }
        return names;
    }

    // Starts the extension on pdf with the test's display, server and folders.
    void start(QProcess& extension, const QString& executable, const QString& pdf) const {
        QProcessEnvironment environment = m_desktop->environment();
        environment.insert(QStringLiteral("QUORVELLE_API"), m_base.toString());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        extension.setProcessEnvironment(environment);
        extension.start(executable, {pdf});
    }

    // A copy of the sample PDF under a name of the test's.
    QString samplePdf() const {
        const QString pdf = path(QStringLiteral("Contrat signé.pdf"));
        QFile::remove(pdf);
        return QFile::copy(QStringLiteral(SAMPLE_PDF), pdf) ? pdf : QString();
    }

    // The panel once it is active and shows a screen of the quick-protect panel (no longer
    // the placeholder); empty with a message in failure when not within the limits.
    QString waitForPanel(QProcess& extension, QString& failure) const {
        const QString window = m_desktop->waitForActiveWindow(panelTitle, 30'000);
        const auto state = [&extension] {
            return extension.state() == QProcess::NotRunning
                       ? QStringLiteral("; the executable ended with status %1 and said: %2")
                             .arg(extension.exitCode())
                             .arg(QString::fromLocal8Bit(extension.readAllStandardError()))
                       : QStringLiteral("; the executable still runs");
        };
        if (window.isEmpty()) {
            failure = QStringLiteral("no active window titled « %1 » within 30 s (active: %2)")
                          .arg(panelTitle, m_desktop->activeWindow()) +
                      state();
            return QString();
        }
        if (!m_desktop->waitForSizeOtherThan(window, placeholderSize, 30'000)) {
            failure = QStringLiteral("the window kept its placeholder for 30 s") + state();
            return QString();
        }
        return window;
    }

    void type(const QString& text) const {
        m_desktop->tool({QStringLiteral("xdotool"), QStringLiteral("type"),
                         QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    void key(const QString& name) const {
        m_desktop->tool({QStringLiteral("xdotool"), QStringLiteral("key"), name});
    }

    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }

    static void addExecutables() {
        QTest::addColumn<QString>("executable");
        QTest::newRow("QuorvelleShare") << QStringLiteral(SHARE_EXECUTABLE);
        QTest::newRow("QuorvelleAction") << QStringLiteral(ACTION_EXECUTABLE);
    }

    // Waits until the stored session holds a token other than old (a sign-in went through).
    bool waitForNewSession(const QString& old) const {
        return waitUntil(
            [&] {
                const std::optional<Session> session = storedSession();
                return session && session->token != old;
            },
            30'000);
    }

    // Ends a panel on its done screen with "Terminé" (its default button): the request
    // completes.
    void finishDone(QProcess& extension) const {
        key(QStringLiteral("Return"));
        QVERIFY2(extension.waitForFinished(20'000), "the executable did not end after « Terminé »");
        QCOMPARE(extension.exitStatus(), QProcess::NormalExit);
        QCOMPARE(extension.exitCode(), 0);
    }

    // Whether the window's picture holds the orange of a failure's message (#c93400).
    bool showsFailureOrange(const QString& window) const {
        const QString shot = path(QStringLiteral("window.png"));
        QFile::remove(shot);
        m_desktop->tool({QStringLiteral("import"), QStringLiteral("-window"), window, shot},
                        20'000);
        const QImage image(shot);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (qAbs(colour.red() - 0xc9) < 12 && qAbs(colour.green() - 0x34) < 12 &&
                    colour.blue() < 12)
                    return true;
            }
        }
        return false;
    }

    // Waits until the server holds a link for recipient.
    bool waitForLink(const QString& recipient) const {
        return waitUntil([&] { return recipients().contains(recipient); }, 30'000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // No bus: the Secret Service cannot be reached, the session file stands in.
        QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=/nonexistent"));
        if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            QSKIP("ImageMagick's import is not installed (scripts/install-deps.sh)");
        m_desktop = std::make_unique<PrivateDesktop>();
        if (!m_desktop->isReady())
            QSKIP(qPrintable(m_desktop->problem()));
        QVERIFY(QDir().mkpath(path(QStringLiteral("data"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("run"))));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("run")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        m_server.start(QStringLiteral(DEVSERVER_EXECUTABLE),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                        QStringLiteral("--demo-email"), email, QStringLiteral("--demo-password"),
                        m_password});
        QVERIFY2(m_server.waitForStarted(10'000), "the stand-in server did not start");
        QByteArray first;
        QVERIFY2(waitUntil(
                     [&] {
                         first += m_server.readAllStandardOutput();
                         return first.contains('\n') || m_server.state() == QProcess::NotRunning;
                     },
                     20'000),
                 "the stand-in server did not say where it listens");
        const auto match =
            QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$"))
                .match(QString::fromUtf8(first.left(first.indexOf('\n'))));
        QVERIFY2(match.hasMatch(), first.constData());
        m_base = QUrl(match.captured(1));
    }

    void cleanupTestCase() {
        stop(m_server);
        m_desktop.reset();
    }

    void cleanup() { clearSession(); }

    // Opening on the sign-in screen: the e-mail typed at once, Tab to the password, Return
    // signs in; the form then shown takes the recipient typed at once, and Return protects.
    void testSignInThenFormTakeTypingAtOnce_data() { addExecutables(); }

    void testSignInThenFormTakeTypingAtOnce() {
        QFETCH(QString, executable);
        const QString recipient = QStringLiteral("Zoe Martin ") + QFileInfo(executable).fileName();
        QProcess extension;
        auto stopExtension = qScopeGuard([&] { stop(extension); });
        start(extension, executable, samplePdf());
        QString failure;
        QVERIFY2(!waitForPanel(extension, failure).isEmpty(), qPrintable(failure));

        type(email);
        key(QStringLiteral("Tab"));
        type(m_password);
        key(QStringLiteral("Return"));
        QVERIFY2(waitForNewSession(QString()),
                 "typed right away, the e-mail and password did not sign in");

        type(recipient);
        key(QStringLiteral("Return"));
        QVERIFY2(waitForLink(recipient), "the recipient typed after the sign-in made no link");
        finishDone(extension);
    }

    // Escape, pressed at once, cancels the request on either screen the panel opens on.
    void testEscapeCancelsAtOnce_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("QuorvelleShare, sign-in") << QStringLiteral(SHARE_EXECUTABLE) << false;
        QTest::newRow("QuorvelleShare, form") << QStringLiteral(SHARE_EXECUTABLE) << true;
        QTest::newRow("QuorvelleAction, sign-in") << QStringLiteral(ACTION_EXECUTABLE) << false;
        QTest::newRow("QuorvelleAction, form") << QStringLiteral(ACTION_EXECUTABLE) << true;
    }

    void testEscapeCancelsAtOnce() {
        QFETCH(QString, executable);
        QFETCH(bool, signedIn);
        if (signedIn)
            storeSession(signIn());
        QProcess extension;
        auto stopExtension = qScopeGuard([&] { stop(extension); });
        start(extension, executable, samplePdf());
        QString failure;
        QVERIFY2(!waitForPanel(extension, failure).isEmpty(), qPrintable(failure));

        key(QStringLiteral("Escape"));
        QVERIFY2(extension.waitForFinished(20'000), "Escape did not cancel the request");
        QCOMPARE(extension.exitStatus(), QProcess::NormalExit);
        QCOMPARE(extension.exitCode(), 1);
        QVERIFY(
            extension.readAllStandardError().contains("Error Domain=NSCocoaErrorDomain Code=3072"));
    }

    // A protect that meets an expired session goes back to the sign-in screen, which takes
    // the e-mail typed at once; the form shown after the sign-in takes the recipient.
    void testExpiredSessionTakesTypingAtOnce_data() { addExecutables(); }

    void testExpiredSessionTakesTypingAtOnce() {
        QFETCH(QString, executable);
        const QString recipient = QStringLiteral("Lea Petit ") + QFileInfo(executable).fileName();
        Session expired = signIn();
        expired.token = QStringLiteral("jeton-expire-0123456789abcdef");
        storeSession(expired);
        QProcess extension;
        auto stopExtension = qScopeGuard([&] { stop(extension); });
        start(extension, executable, samplePdf());
        QString failure;
        QVERIFY2(!waitForPanel(extension, failure).isEmpty(), qPrintable(failure));

        type(recipient);
        key(QStringLiteral("Return"));
        // The server refuses the token: the run clears the stored session and signs out.
        QVERIFY2(
            waitUntil([&] { return !storedSession(); }, 30'000),
            "the recipient typed at once did not start a protect (the expired session stayed)");

        type(email);
        key(QStringLiteral("Tab"));
        type(m_password);
        key(QStringLiteral("Return"));
        QVERIFY2(
            waitForNewSession(expired.token),
            "back on the sign-in screen, the e-mail and password typed at once did not sign in");
        // The recipient kept its value; typed again over it, the new one is the link's.
        key(QStringLiteral("ctrl+a"));
        type(recipient + QStringLiteral(" bis"));
        key(QStringLiteral("Return"));
        QVERIFY2(waitForLink(recipient + QStringLiteral(" bis")),
                 "the recipient typed after the sign-in made no link");
        finishDone(extension);
    }

    // After a failed protect, "Réessayer" (Return) shows the form again, which takes what is
    // typed at once.
    void testRetryTakesTypingAtOnce_data() { addExecutables(); }

    void testRetryTakesTypingAtOnce() {
        QFETCH(QString, executable);
        const QString recipient =
            QStringLiteral("Hugo Bernard ") + QFileInfo(executable).fileName();
        storeSession(signIn());
        // Not a PDF inside: the protect run refuses it.
        const QString pdf = path(QStringLiteral("Devis.pdf"));
        {
            QFile file(pdf);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write("pas un PDF\n") > 0);
        }
        QProcess extension;
        auto stopExtension = qScopeGuard([&] { stop(extension); });
        start(extension, executable, pdf);
        QString failure;
        const QString window = waitForPanel(extension, failure);
        QVERIFY2(!window.isEmpty(), qPrintable(failure));
        const QString formSize = m_desktop->windowSize(window);

        type(QStringLiteral("Premier essai"));
        key(QStringLiteral("Return"));
        // Only the failed screen draws in orange (its message and symbol); the copy is
        // replaced once the run has refused it.
        QVERIFY2(waitUntil([&] { return showsFailureOrange(window); }, 30'000),
                 "the recipient typed at once did not lead to the failed screen");
        // The staged copy now holds a real PDF, so that the next run goes through.
        QStringList copies;
        for (const QString& folder :
             QDir(path(QStringLiteral("run"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            copies.append(
                QDir(path(QStringLiteral("run/") + folder)).filePath(QStringLiteral("Devis.pdf")));
        QCOMPARE(copies.size(), 1);
        QVERIFY(QFile::remove(copies.first()));
        QVERIFY(QFile::copy(QStringLiteral(SAMPLE_PDF), copies.first()));

        key(QStringLiteral("Return"));
        QVERIFY2(waitUntil([&] { return m_desktop->windowSize(window) == formSize; }, 30'000),
                 "Return on the failed screen did not show the form again");
        key(QStringLiteral("ctrl+a"));
        type(recipient);
        key(QStringLiteral("Return"));
        QVERIFY2(waitForLink(recipient), "the recipient typed after « Réessayer » made no link");
        finishDone(extension);
    }
};

QTEST_GUILESS_MAIN(TestExtensionKeyboard)
#include "TestExtensionKeyboard.moc"
