/*
 * Checks TerminationSignals two ways. In this process, an object is created, signals are raised
 * from a zero-delay timer, and exec must return 128 plus the signal number, with received emitted
 * once carrying that number and aboutToQuit emitted once. A scoped object must replace the SIGHUP
 * handler and put the previous one back when destroyed. Against the real executables, each is
 * started on a private X display with its own home, runtime and temporary folders, waited on until
 * it has staged a copy of the PDF, then sent the signal; it must exit with 128 plus the signal and
 * leave no UUID-named entry behind.
 */
#include "platform/TerminationSignals.h"

#include "PrivateDisplay.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

// Termination signals: raised in this process, the event loop ends in order; sent to the
// real executables on an X server of the test's own while they show a panel on a staged
// copy, they end as a quit does and leave no staging folder behind.
class TestTerminationSignals : public QObject {
    Q_OBJECT

private:
    // Made by the first row that needs it and kept across rows, so one X server serves them all;
    // cleanupTestCase stops it.
    std::unique_ptr<PrivateDisplay> m_display;

    // Rows shared by the in-process test; each signal number goes in an int column.
    static void addSignalRows()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

private Q_SLOTS:
    void cleanupTestCase() { m_display.reset(); }

    void testSignalEndsTheEventLoop_data() { addSignalRows(); }

    void testSignalEndsTheEventLoop()
    {
        QFETCH(int, signal);
        // Constructed before exec so its handlers are in place when the timer raises the signal.
        TerminationSignals signals;
        QSignalSpy received(&signals, &TerminationSignals::received);
        QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
        // Two signals in a row: the first decides.
        QTimer::singleShot(0, [signal] {
            ::raise(signal);
            ::raise(SIGTERM);
        });
        // Stops a loop that the signal did not end.
        QTimer::singleShot(10'000, [] { QCoreApplication::exit(-1); });
        // For SIGINT, number 2, exec must return 130; the SIGTERM raised next must change neither
        // the code nor the count of received, and the 10 s fallback would make exec return -1.
        QCOMPARE(QCoreApplication::exec(), 128 + signal);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), signal);
        QCOMPARE(quitting.size(), 1);
    }

    void testPreviousHandlersComeBack()
    {
        struct sigaction before {};
        // A null new action only reads the handler in place, changing nothing.
        QCOMPARE(::sigaction(SIGHUP, nullptr, &before), 0);
        {
            TerminationSignals signals;
            struct sigaction during {};
            QCOMPARE(::sigaction(SIGHUP, nullptr, &during), 0);
            // While the object lives, SIGHUP has another handler.
            QVERIFY(during.sa_handler != before.sa_handler);
        }
        struct sigaction after {};
        QCOMPARE(::sigaction(SIGHUP, nullptr, &after), 0);
        // Once the object is gone, the earlier handler is back.
        QVERIFY(after.sa_handler == before.sa_handler);
    }

    void testExecutablesRemoveTheirStagingFolder_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("folderPattern");

        // The app's staging folders carry a prefix before the 36-character upper-case UUID; the
        // two extension executables use the bare UUID.
        const QString app = QStringLiteral("^Quorvelle-[0-9A-F-]{36}$");
        const QString extension = QStringLiteral("^[0-9A-F-]{36}$");
        for (const auto& [name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT},
                                           std::pair{"SIGHUP", SIGHUP}}) {
            // The program paths come from preprocessor macros.
            QTest::addRow("Quorvelle, %s", name) << QStringLiteral(APP_EXECUTABLE) << signal << app;
            QTest::addRow("QuorvelleShare, %s", name) << QStringLiteral(SHARE_EXECUTABLE) << signal << extension;
            QTest::addRow("QuorvelleAction, %s", name) << QStringLiteral(ACTION_EXECUTABLE) << signal << extension;
        }
    }

    void testExecutablesRemoveTheirStagingFolder()
    {
        QFETCH(QString, program);
        QFETCH(int, signal);
        QFETCH(QString, folderPattern);

        // The display is started lazily, and the rows are skipped with its problem text when no
        // server could be started.
        if (!m_display)
            m_display = std::make_unique<PrivateDisplay>();
        if (m_display->name().isEmpty())
            QSKIP(qPrintable(m_display->problem()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A home, settings, data and a runtime folder of the test's own; no session bus, so
        // no other instance or keyring is reached.
        const QString runtime = dir.filePath(QStringLiteral("run"));
        for (const QString& folder : {QStringLiteral("home"), QStringLiteral("run"), QStringLiteral("tmp")})
            QVERIFY(QDir().mkpath(dir.filePath(folder)));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
        // A socket path that does not exist, so any session bus connection fails.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("QUORVELLE_API"), QStringLiteral("http://127.0.0.1:9"));

        const QString pdf = dir.filePath(QStringLiteral("Contrat signé.pdf"));
        // The sample is copied, under a name with a space and an accented letter, so the original
        // is never touched and the copy can be checked to survive.
        QVERIFY(QFile::copy(QStringLiteral(SAMPLE_PDF), pdf));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {pdf});
        QVERIFY(process.waitForStarted(10'000));

        const QRegularExpression pattern(folderPattern);
        const auto stagingFolders = [&] {
            return QDir(runtime).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(pattern);
        };
        // Gives the staged copy's path only when exactly one matching folder exists, else an empty
        // path, whose size reads as 0.
        const auto copy = [&] {
            const QStringList folders = stagingFolders();
            if (folders.size() != 1)
                return QString();
            return QDir(QDir(runtime).filePath(folders.first())).filePath(QStringLiteral("Contrat signé.pdf"));
        };
        // Staged means the copy has reached the full size of the source; on timeout the process is
        // killed before the check fails, so it does not outlive the test.
        const bool staged = waitUntil([&] { return QFileInfo(copy()).size() == QFileInfo(pdf).size(); }, 30'000);
        if (!staged)
            process.kill();
        QVERIFY2(staged, "the panel's copy was never staged");
        // The panel is on screen (its preview read, the event loop running).
        QTest::qWait(500);

        // kill returns 0 once the signal has been sent to the process id.
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        const bool ended = process.waitForFinished(20'000);
        if (!ended)
            process.kill();
        QVERIFY2(ended, "the program did not end on the signal");
        // Any entry with 12 upper-case hex digits, the UUID's last group, counts as a leftover, so
        // a lock file fails the check as well as a folder.
        QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .filter(QRegularExpression(QStringLiteral("[0-9A-F]{12}"))),
                 QStringList());
        QVERIFY(QFile::exists(pdf));
        // Ended as a quit does: the exit status tells the signal.
        QCOMPARE(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, 128 + signal);
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "TestTerminationSignals.moc"
