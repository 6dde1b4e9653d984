// The real Quorvelle on a desktop of the test's own (Xvfb with openbox as the window
// manager, and a session bus of its own on which a second launch hands its files to the
// running one). The protect panel takes the keyboard as it opens, and whatever the window
// manager did with it (minimised, hidden with the desktop shown, left on another
// workspace), a file handed in brings it back in front, normal and active, so that the
// files that wait behind it are not left waiting unseen. The window's state is read where
// the window manager keeps it (WM_STATE, _NET_WM_STATE, _NET_WM_DESKTOP, the active window).

#include "PrivateDesktop.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString panelTitle = QStringLiteral("Protéger avec Quorvelle");

} // namespace

class TestProtectPanelOnDesktop : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateDesktop> m_desktop;
    QProcessEnvironment m_environment;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A copy of the sample PDF named name in the test's folder.
    QString pdf(const QString& name) const {
        const QString file = path(name);
        if (!QFile::exists(file))
            QFile::copy(QStringLiteral(SAMPLE_PDF), file);
        return file;
    }

    // A short launch of the application (a second one hands its files over and ends).
    PrivateDesktop::Outcome launch(const QStringList& arguments) const {
        return runShortProgram(QStringLiteral(APP_EXECUTABLE), arguments, m_environment, 20'000);
    }

    // Starts the running instance on a file; its panel once active, or empty with a message
    // in failure.
    QString startWithPanel(QProcess& application, QString& failure) const {
        application.setProcessEnvironment(m_environment);
        application.start(QStringLiteral(APP_EXECUTABLE), {pdf(QStringLiteral("alpha.pdf"))});
        const QString panel = m_desktop->waitForActiveWindow(panelTitle, 30'000);
        if (panel.isEmpty()) {
            failure = QStringLiteral("no active panel within 30 s (active: %1)")
                          .arg(m_desktop->activeWindow()) +
                      (application.state() == QProcess::NotRunning
                           ? QStringLiteral("; Quorvelle ended and said: ") +
                                 QString::fromLocal8Bit(application.readAllStandardError())
                           : QString());
        }
        return panel;
    }

    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        // Quits as a logout does, removing its staging folder.
        process.terminate();
        if (!process.waitForFinished(20'000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString windowState(const QString& window) const {
        return QStringLiteral(
                   "WM_STATE: %1; %2; workspace %3 of shown %4; viewable: %5; active window: %6")
            .arg(m_desktop->property(window, QStringLiteral("WM_STATE")).simplified(),
                 m_desktop->property(window, QStringLiteral("_NET_WM_STATE")))
            .arg(m_desktop->workspaceOf(window))
            .arg(m_desktop->currentWorkspace())
            .arg(m_desktop->isViewable(window) ? QStringLiteral("yes") : QStringLiteral("no"),
                 m_desktop->activeWindow());
    }

    // Whether window is in front of the user: viewable, neither minimised nor hidden, on the
    // workspace shown, and the active window.
    bool isInFront(const QString& window) const {
        const qint64 workspace = m_desktop->workspaceOf(window);
        return m_desktop->isViewable(window) && !m_desktop->isHidden(window) &&
               (workspace == m_desktop->currentWorkspace() || workspace == 0xFFFFFFFF) &&
               m_desktop->activeWindow() == window;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_desktop = std::make_unique<PrivateDesktop>();
        if (!m_desktop->isReady() || !m_desktop->startSessionBus())
            QSKIP(qPrintable(m_desktop->problem()));
        // A home, settings, data and a runtime folder of the test's own. No service answers
        // on the server's address: with no session stored, nothing calls it.
        for (const QString& folder :
             {QStringLiteral("home/.config"), QStringLiteral("home/.local/share"),
              QStringLiteral("run"), QStringLiteral("tmp")})
            QVERIFY(QDir().mkpath(path(folder)));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("run")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment = m_desktop->environment();
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                             path(QStringLiteral("home/.config")));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"),
                             path(QStringLiteral("home/.local/share")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        m_environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        m_environment.insert(QStringLiteral("QUORVELLE_API"),
                             QStringLiteral("http://127.0.0.1:9/"));
    }

    void cleanupTestCase() { m_desktop.reset(); }

    void cleanup() {
        // The desktop as the next test expects it: nothing hidden, the first workspace shown.
        m_desktop->tool({QStringLiteral("wmctrl"), QStringLiteral("-k"), QStringLiteral("off")});
        m_desktop->tool({QStringLiteral("wmctrl"), QStringLiteral("-s"), QStringLiteral("0")});
    }

    // The panel asks the window manager for a utility window that belongs to the
    // application, with neither a minimise function nor a minimise button (Motif hints).
    void testPanelAsksForNoMinimise() {
        QProcess application;
        auto stopApplication = qScopeGuard([&] { stop(application); });
        QString failure;
        const QString panel = startWithPanel(application, failure);
        QVERIFY2(!panel.isEmpty(), qPrintable(failure));

        QVERIFY2(m_desktop->property(panel, QStringLiteral("_NET_WM_WINDOW_TYPE"))
                     .startsWith(
                         QStringLiteral("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_UTILITY")),
                 qPrintable(m_desktop->property(panel, QStringLiteral("_NET_WM_WINDOW_TYPE"))));
        QVERIFY(m_desktop->property(panel, QStringLiteral("WM_TRANSIENT_FOR"))
                    .contains(QStringLiteral("window id")));
        // flags, functions, decorations: the minimise function is 0x8, its button 0x20.
        const QString motif = m_desktop->property(panel, QStringLiteral("_MOTIF_WM_HINTS"));
        const QStringList values = motif.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        QVERIFY2(values.size() >= 3, qPrintable(motif));
        bool ok = false;
        const uint flags = values.at(0).trimmed().toUInt(&ok, 16);
        QVERIFY(ok);
        const uint functions = values.at(1).trimmed().toUInt(&ok, 16);
        QVERIFY(ok);
        const uint decorations = values.at(2).trimmed().toUInt(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(flags & 0x3, 0x3u);
        QCOMPARE(functions & 0x1, 0x0u);
        QCOMPARE(functions & 0x8, 0x0u);
        QCOMPARE(decorations & 0x1, 0x0u);
        QCOMPARE(decorations & 0x20, 0x0u);
    }

    // Escape, pressed as soon as the panel is active, cancels it: the panel has the keyboard.
    void testPanelTakesTheKeyboardAtOnce() {
        QProcess application;
        auto stopApplication = qScopeGuard([&] { stop(application); });
        QString failure;
        const QString panel = startWithPanel(application, failure);
        QVERIFY2(!panel.isEmpty(), qPrintable(failure));
        m_desktop->tool(
            {QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY2(waitUntil([&] { return m_desktop->visibleWindows(panelTitle).isEmpty(); }, 20'000),
                 "Escape did not close the panel");
    }

    // Whatever the window manager did with the open panel, a file handed in by a second launch
    // brings it back in front, active; the file's own panel follows once it is closed.
    void testHandedInFileBringsThePanelBack_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("minimised") << QStringList{
            QStringLiteral("xdotool"), QStringLiteral("windowminimize"), QStringLiteral("%1")};
        QTest::newRow("desktop shown")
            << QStringList{QStringLiteral("wmctrl"), QStringLiteral("-k"), QStringLiteral("on")};
        QTest::newRow("moved to another workspace")
            << QStringList{QStringLiteral("wmctrl"), QStringLiteral("-i"), QStringLiteral("-r"),
                           QStringLiteral("%1"),     QStringLiteral("-t"), QStringLiteral("2")};
        QTest::newRow("another workspace shown")
            << QStringList{QStringLiteral("wmctrl"), QStringLiteral("-s"), QStringLiteral("1")};
    }

    void testHandedInFileBringsThePanelBack() {
        QFETCH(QStringList, command);
        QProcess application;
        auto stopApplication = qScopeGuard([&] { stop(application); });
        QString failure;
        const QString panel = startWithPanel(application, failure);
        QVERIFY2(!panel.isEmpty(), qPrintable(failure));

        command.replaceInStrings(QStringLiteral("%1"), panel);
        QCOMPARE(m_desktop->tool(command).exitCode, 0);
        QVERIFY2(
            waitUntil([&] { return !m_desktop->isViewable(panel); }, 20'000),
            qPrintable(QStringLiteral("the window manager did not take the panel out of sight: ") +
                       windowState(panel)));

        const PrivateDesktop::Outcome handedIn = launch({pdf(QStringLiteral("beta.pdf"))});
        QVERIFY2(handedIn.finished && handedIn.exitCode == 0,
                 "the second launch did not hand its file over");
        QVERIFY2(waitUntil([&] { return isInFront(panel); }, 20'000),
                 qPrintable(QStringLiteral("the panel did not come back in front: ") +
                            windowState(panel)));

        // The file handed in waits for its own panel, which opens active once this one is
        // closed.
        m_desktop->tool(
            {QStringLiteral("xdotool"), QStringLiteral("key"), QStringLiteral("Escape")});
        QString next;
        QVERIFY2(
            waitUntil(
                [&] {
                    next = m_desktop->activeWindow();
                    return next != panel && m_desktop->visibleWindows(panelTitle).contains(next);
                },
                30'000),
            qPrintable(QStringLiteral("the next panel did not open active: ") + windowState(next)));
    }
};

QTEST_GUILESS_MAIN(TestProtectPanelOnDesktop)
#include "TestProtectPanelOnDesktop.moc"
