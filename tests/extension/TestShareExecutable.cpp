#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The real QuorvelleShare on an X display (Xvfb) against the stand-in server: the panel is
// driven with xdotool, photographed with ImageMagick into the build folder, and the
// clipboard is read with xclip after the program has exited.
class TestShareExecutable : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVELLE_API"), m_base.toString());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        share.setProcessEnvironment(environment);
        share.start(QStringLiteral(SHARE_EXECUTABLE), {pdf});
        QVERIFY(share.waitForStarted());
    }

    // What the extension staged in its temporary directory (Qt keeps its runtime folder
    // there too when XDG_RUNTIME_DIR is unset).
    QStringList stagingFolders() const
    {
        const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        return QDir(m_dir.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter(uuid);
    }

    QString sessionFile() const
    {
        return m_dir.filePath(QStringLiteral("data/app.quorvelle.shared/session.json"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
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

        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("demo@quorvelle.test")});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), m_password});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // The session is written once the sign-in succeeded; the form then has the focus.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sessionFile()), 20000);
        QTest::qWait(500);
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

    void testNoPdfCancelsAtOnce()
    {
        QProcess share;
        share.start(QStringLiteral(SHARE_EXECUTABLE), {QStringLiteral(SAMPLE_PDF ".txt-missing.jpg")});
        QVERIFY(share.waitForFinished(20000));
        QCOMPARE(share.exitCode(), 1);
        QVERIFY(share.readAllStandardError().contains("Error Domain=NSCocoaErrorDomain Code=3072"));
    }
};

QTEST_MAIN(TestShareExecutable)
#include "TestShareExecutable.moc"
