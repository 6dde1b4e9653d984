#include "PrivateDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real QuorvelleShare on an X server of the test's own (Xvfb) against the stand-in
// server: the panel is driven with xdotool, photographed with ImageMagick into the build
// folder, and the clipboard is read with xclip after the program has exited. Staged copies
// go to a runtime folder of the test's own.
class TestShareExecutable : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    // What every program started here runs with: the test's own display.
    static inline QProcessEnvironment s_environment;
    QProcess m_server;
    QUrl m_base;
    const QString m_password = QStringLiteral("essai-2024-pdf");

    struct Run {
        int exitCode = -1;
        QString out;
    };

    static Run run(const QString& program, const QStringList& arguments, int limit = 30000)
    {
        QProcess process;
        process.setProcessEnvironment(s_environment);
        process.start(program, arguments);
        Run result;
        if (process.waitForFinished(limit) && process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        else
            process.kill(), process.waitForFinished();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        return result;
    }

    static QString findPanel()
    {
        const Run found = run(QStringLiteral("timeout"),
                              {QStringLiteral("30"), QStringLiteral("xdotool"), QStringLiteral("search"),
                               QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("Protéger avec Quorvelle")},
                              40000);
        const QString window = found.out.split(QLatin1Char('\n')).value(0).trimmed();
        // The window opens on its placeholder while the file's header is read; keys typed
        // before the panel replaces it would be lost.
        const QRegularExpression placeholder(QStringLiteral("Geometry: 420x120\\b"));
        for (int wait = 0; !window.isEmpty() && wait < 200; ++wait) {
            const Run geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
            if (geometry.out.contains(QStringLiteral("Geometry:")) && !placeholder.match(geometry.out).hasMatch())
                break;
            QTest::qWait(100);
        }
        return window;
    }

    static void xdotool(const QStringList& arguments) { run(QStringLiteral("xdotool"), arguments); }

    // The size of a window as xdotool gives it ("Geometry: 420x120"), or empty.
    static QString windowSize(const QString& window)
    {
        const Run geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
        return QRegularExpression(QStringLiteral("Geometry: \\S+")).match(geometry.out).captured(0);
    }

    static void screenshot(const QString& name)
    {
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                       QStringLiteral(SCREENSHOT_DIR "/") + name});
    }

    static QString clipboardText()
    {
        return run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000)
            .out;
    }

    // Starts the extension on a copy of the sample PDF, its session kept in the group folder
    // under the test's XDG_DATA_HOME (no Secret Service: the bus address leads nowhere).
    void startShare(QProcess& share)
    {
        const QString pdf = m_dir.filePath(QStringLiteral("Contrat signé.pdf"));
        QFile::remove(pdf);
        QVERIFY(QFile::copy(QStringLiteral(SAMPLE_PDF), pdf));
        QProcessEnvironment environment = s_environment;
        environment.insert(QStringLiteral("QUORVELLE_API"), m_base.toString());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        share.setProcessEnvironment(environment);
        share.start(QStringLiteral(SHARE_EXECUTABLE), {pdf});
        QVERIFY(share.waitForStarted());
    }

    // The user's private runtime folder, where staged copies go.
    QString runtimeFolder() const { return m_dir.filePath(QStringLiteral("run")); }

    // What the extension staged (folders and their lock files), in the runtime folder or in
    // the temporary directory.
    QStringList stagingFolders() const
    {
        const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}(\\.lock)?$"));
        const auto entries = [&uuid](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter(uuid);
        };
        return entries(runtimeFolder()) + entries(m_dir.filePath(QStringLiteral("tmp")));
    }

    QString sessionFile() const
    {
        return m_dir.filePath(QStringLiteral("data/app.quorvelle.shared/session.json"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const QString& tool : {QStringLiteral("xdotool"), QStringLiteral("xclip"), QStringLiteral("import")}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(tool + QStringLiteral(" is not installed (scripts/install-deps.sh)")));
        }
        m_display = std::make_unique<PrivateDisplay>();
        if (m_display->name().isEmpty())
            QSKIP(qPrintable(m_display->problem()));
        s_environment = QProcessEnvironment::systemEnvironment();
        s_environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        QVERIFY(QDir().mkpath(runtimeFolder()));
        QVERIFY(QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_server.start(QStringLiteral(DEVSERVER_EXECUTABLE),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                        QStringLiteral("--demo-password"), m_password});
        QVERIFY(m_server.waitForStarted());
        QVERIFY(m_server.waitForReadyRead(20000));
        const QString first = QString::fromUtf8(m_server.readLine()).trimmed();
        const auto match = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$")).match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        m_base = QUrl(match.captured(1));
    }

    void cleanupTestCase()
    {
        m_server.terminate();
        m_server.waitForFinished();
        // Ends the programs still on the display (the clipboard keeper) with it.
        m_display.reset();
    }

    void testProtectThenPasteAfterExit()
    {
        QProcess share;
        startShare(share);
        const QString window = findPanel();
        QVERIFY2(!window.isEmpty(), "the panel did not appear");
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QTest::qWait(300);
        screenshot(QStringLiteral("share-panel-sign-in.png"));
        const QString signInSize = windowSize(window);
        QVERIFY(!signInSize.isEmpty());

        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("demo@quorvelle.test")});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), m_password});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // The session is written once the sign-in succeeded; the form then has the focus: it
        // takes it as it is shown, before the panel takes the form's size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sessionFile()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(windowSize(window) != signInSize, 20000);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Jean Dupont")});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});

        const QString prefix = m_base.toString() + QStringLiteral("/v/");
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText().startsWith(prefix), 30000);
        const QString link = clipboardText();
        QTest::qWait(600);
        screenshot(QStringLiteral("share-panel-done.png"));

        // "Terminé": the request completes.
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(share.waitForFinished(20000));
        QCOMPARE(share.exitStatus(), QProcess::NormalExit);
        QCOMPARE(share.exitCode(), 0);
        QCOMPARE(share.readAllStandardError().contains("3072"), false);

        // The link still pastes with the program gone.
        QCOMPARE(clipboardText(), link);
        QVERIFY(QRegularExpression(QStringLiteral("/v/[0-9a-f]{16,}$")).match(link).hasMatch());
        // Nothing is left of the staging copy.
        QCOMPARE(stagingFolders(), QStringList());

        // Taking the clipboard over ends the keeper.
        QProcess taker;
        taker.setProcessEnvironment(s_environment);
        taker.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet")});
        QVERIFY(taker.waitForStarted());
        taker.write("suite");
        taker.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(
            run(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral(KEEPER_EXECUTABLE)}).exitCode, 1, 10000);
        QCOMPARE(clipboardText(), QStringLiteral("suite"));
        taker.kill();
        taker.waitForFinished();
    }

    void testEscapeCancels()
    {
        QFile::remove(sessionFile());
        QProcess share;
        startShare(share);
        const QString window = findPanel();
        QVERIFY2(!window.isEmpty(), "the panel did not appear");
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QTest::qWait(300);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(share.waitForFinished(20000));
        QCOMPARE(share.exitStatus(), QProcess::NormalExit);
        QCOMPARE(share.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(share.readAllStandardError()).trimmed().split(QLatin1Char('\n')).last(),
                 QStringLiteral("Error Domain=NSCocoaErrorDomain Code=3072"));
        QCOMPARE(stagingFolders(), QStringList());
    }

    // A run that cannot end in order (kill -9, a crash) leaves its copy behind, until the
    // next Quorvelle program starts: the folder's lock died with its process.
    void testKilledRunsCopyGoesAtTheNextStart()
    {
        QProcess share;
        startShare(share);
        QVERIFY2(!findPanel().isEmpty(), "the panel did not appear");
        QTRY_COMPARE_WITH_TIMEOUT(stagingFolders().size(), 2, 10000);
        const QStringList folders = stagingFolders().filter(QRegularExpression(QStringLiteral("[0-9A-F]$")));
        QCOMPARE(folders.size(), 1);
        const QString folder = QDir(runtimeFolder()).filePath(folders.first());
        QVERIFY(QFileInfo(folder).isDir());
        share.kill();
        QVERIFY(share.waitForFinished(10000));
        QCOMPARE(share.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Contrat signé.pdf"))));

        // The next start, even one with nothing to do, removes it.
        QProcess next;
        QProcessEnvironment environment = share.processEnvironment();
        next.setProcessEnvironment(environment);
        next.start(QStringLiteral(SHARE_EXECUTABLE), {m_dir.filePath(QStringLiteral("absent.jpg"))});
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.exitCode(), 1);
        QCOMPARE(stagingFolders(), QStringList());
    }

    void testNoPdfCancelsAtOnce()
    {
        QProcess share;
        share.setProcessEnvironment(s_environment);
        share.start(QStringLiteral(SHARE_EXECUTABLE), {QStringLiteral(SAMPLE_PDF ".txt-missing.jpg")});
        QVERIFY(share.waitForFinished(20000));
        QCOMPARE(share.exitCode(), 1);
        QVERIFY(share.readAllStandardError().contains("Error Domain=NSCocoaErrorDomain Code=3072"));
    }
};

QTEST_GUILESS_MAIN(TestShareExecutable)
#include "TestShareExecutable.moc"
