// The clipboard keeper on a real X display (label "gui"; skipped without one): the keeper
// program, started the way the extensions start it, and other Qt programs on the same
// clipboard. The keepers are found by their executable and display; each test ends those
// it left.

#include "platform/ClipboardKeeper.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString keeper = QStringLiteral(KEEPER_EXECUTABLE);
const QString user = QStringLiteral(CLIPBOARD_USER_EXECUTABLE);

} // namespace

class TestClipboardKeeper : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;
    QProcessEnvironment environment;

    // The running keepers of this test's display.
    QList<int> keepers() const {
        QList<int> found;
        const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
        const QString executable = QFileInfo(keeper).canonicalFilePath();
        const QStringList entries =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool isProcess = false;
            const int pid = entry.toInt(&isProcess);
            if (!isProcess ||
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != executable)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) &&
                environ.readAll().split('\0').contains(display))
                found.append(pid);
        }
        return found;
    }

    bool run(const QStringList& arguments, QByteArray* output = nullptr,
             const QProcessEnvironment& with = QProcessEnvironment()) {
        QProcess process;
        process.setProcessEnvironment(with.isEmpty() ? environment : with);
        process.start(user, arguments);
        if (!process.waitForFinished(15000))
            return false;
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString clipboardText() {
        QByteArray text;
        return run({QStringLiteral("read")}, &text) ? QString::fromUtf8(text)
                                                    : QStringLiteral("(unreadable)");
    }

    // Starts a keeper directly with text on its standard input.
    bool startKeeper(const QString& text, const QProcessEnvironment& with) {
        QProcess process;
        process.setProcessEnvironment(with);
        process.start(keeper);
        process.write(text.toUtf8());
        process.closeWriteChannel();
        return process.waitForFinished(15000) && process.exitCode() == 0;
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X display (run it under xvfb-run)");
        QVERIFY(runtime.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The keepers' lock stays in the test's folder.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QCOMPARE(keepers(), QList<int>());
    }

    void cleanup() {
        for (const int pid : keepers())
            ::kill(pid, SIGKILL);
        QTRY_COMPARE(keepers(), QList<int>());
    }

    // Links copied one after the other, each handed to a new keeper: one keeper is left,
    // with the last link.
    void batchLeavesOneKeeper() {
        for (int i = 1; i <= 6; ++i)
            QVERIFY(run({QStringLiteral("copy"),
                         QStringLiteral("https://quorvelle.test/v/%1").arg(i), keeper}));
        QTRY_COMPARE_WITH_TIMEOUT(keepers().size(), 1, 20000);
        QCOMPARE(clipboardText(), QStringLiteral("https://quorvelle.test/v/6"));
        // It stays: nobody else took the clipboard.
        QTest::qWait(500);
        QCOMPARE(keepers().size(), 1);
    }

    // Another Qt program copies something: the keeper ends.
    void keeperEndsWhenAnotherProgramCopies() {
        QVERIFY(
            run({QStringLiteral("copy"), QStringLiteral("https://quorvelle.test/v/kept"), keeper}));
        QCOMPARE(keepers().size(), 1);

        QProcess other;
        other.setProcessEnvironment(environment);
        other.start(user, {QStringLiteral("take"), QStringLiteral("texte d'un autre programme")});
        QVERIFY(other.waitForReadyRead(15000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));
        QTRY_COMPARE_WITH_TIMEOUT(keepers(), QList<int>(), 20000);
        QCOMPARE(clipboardText(), QStringLiteral("texte d'un autre programme"));
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(15000));
    }

    // A keeper that never heard of losing the clipboard is ended by the next keeper of its
    // display.
    void newKeeperEndsTheOldOne() {
        QProcess stale;
        stale.setProcessEnvironment(environment);
        stale.start(user, {QStringLiteral("stale-keeper")});
        QVERIFY(stale.waitForReadyRead(15000));
        QCOMPARE(stale.readLine().trimmed(), QByteArray("ready"));

        QVERIFY(
            run({QStringLiteral("copy"), QStringLiteral("https://quorvelle.test/v/new"), keeper}));
        QVERIFY(stale.waitForFinished(5000));
        QCOMPARE(stale.exitStatus(), QProcess::CrashExit); // ended by a signal
        QCOMPARE(keepers().size(), 1);
        QCOMPARE(clipboardText(), QStringLiteral("https://quorvelle.test/v/new"));
    }

    // The lock is the user's own: in the runtime folder, or under the user's id in the
    // temporary folder; named after the display, whose slashes cannot make folders.
    void lockPath() {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", "/tmp/launch/org.x:0");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString inRuntime = ClipboardKeeper::lockPath();
        qunsetenv("XDG_RUNTIME_DIR");
        const QString inTemporary = ClipboardKeeper::lockPath();
        qputenv("DISPLAY", display);
        QCOMPARE(inRuntime,
                 runtime.path() +
                     QStringLiteral("/quorvelle-clipboard-keeper-_tmp_launch_org.x:0.lock"));
        QCOMPARE(inTemporary,
                 QDir::tempPath() +
                     QStringLiteral("/quorvelle-clipboard-keeper-%1-_tmp_launch_org.x:0.lock")
                         .arg(::getuid()));
    }
};

QTEST_GUILESS_MAIN(TestClipboardKeeper)
#include "TestClipboardKeeper.moc"
