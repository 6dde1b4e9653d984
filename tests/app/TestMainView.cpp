/*
 * Tests the main view's switch between sign-in screen and library, its error alert, and the
 * application object's windows, tray icon and shortcuts. Every MainView gets a library factory
 * from loadingLibrary, which counts builds and starts a document load as the library does, so
 * tests can tell when the library is built and what it asks of the server. Responses come from the
 * fixture's fake server, and each test builds its own model, dropped in cleanup before the
 * fixture. QuitRequest watches the application for a quit event without stopping it, so the quit
 * shortcut can be checked inside a running event loop.
 */
#include "app/ui/MainView.h"

#include "app/ui/QuorvelleApp.h"
#include "app/ui/SignInView.h"
#include "core/APIError.h"

#include "AppTestFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Notes whether a request to quit reached the application, letting it through.
struct QuitRequest : QObject {
    // Set once a Quit event addressed to the application object passes; it is never reset.
    bool made = false;

    // Installed on the application instance, so it sees events for every object in the program;
    // eventFilter keeps only those addressed to the application itself.
    QuitRequest() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            made = true;
        // Returning false lets the event go on, so the application still quits.
        return false;
    }
};

} // namespace

class TestMainView : public QObject {
    Q_OBJECT

    std::unique_ptr<AppTestFixture> fixture;
    std::unique_ptr<AppModel> model;
    // Reset to zero in init and raised by each call of the factory made by loadingLibrary.
    int librariesBuilt = 0;

    // Stands in for the library: like it, it loads the documents when it is built.
    MainView::LibraryFactory loadingLibrary() {
        // Returns a label named "library", which the tests use to recognise library content, and
        // starts a document load on the model, seen at start-up as a request to /api/documents.
        return [this](QWidget* parent) {
            ++librariesBuilt;
            auto* library = new QLabel(QStringLiteral("bibliothèque"), parent);
            library->setObjectName(QStringLiteral("library"));
            auto load = model->loadDocuments(false);
            return library;
        };
    }

    // Passes only if the alert has exactly one button and it reads "OK"; a failure returns from
    // this helper, not from the calling test.
    static void clickOK(QMessageBox* alert) {
        QPushButton* ok = nullptr;
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QStringLiteral("OK"))
                ok = qobject_cast<QPushButton*>(button);
        }
        QVERIFY(ok);
        QCOMPARE(alert->buttons().size(), 1);
        ok->click();
    }

private Q_SLOTS:
    // Runs once before all tests, so each starts with the URL session's connectivity set to null.
    void initTestCase() { APIClient::urlSession().setConnectivity(nullptr); }

    void init() {
        fixture = std::make_unique<AppTestFixture>();
        librariesBuilt = 0;
    }

    // The model is dropped before the fixture it was made from.
    void cleanup() {
        model.reset();
        fixture.reset();
    }

    void testStartWithoutSession() {
        model = fixture->makeModel();
        MainView view(*model, loadingLibrary());
        view.show();
        QVERIFY(qobject_cast<SignInView*>(view.content()));
        QVERIFY(view.content()->isVisible());
        QCOMPARE(librariesBuilt, 0);
        QVERIFY(!view.errorAlert());
        // Lets queued work run once, so a deferred request would already be counted.
        QTest::qWait(0);
        QCOMPARE(fixture->server->requestCount(), 0);
    }

    void testStartWithSessionShowsTheLibraryFirst() {
        // Every request is answered with an empty list.
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        model = fixture->signedInModel();
        QCOMPARE(fixture->server->requestCount(), 0);
        // The factory ends the whole run through qFatal if any request preceded the library, so
        // the documents load can only start once the library is built.
        MainView view(*model, [this](QWidget* parent) {
            // Nothing was asked of the server before the library is shown.
            if (fixture->server->requestCount() != 0)
                qFatal("a request went out before the library");
            return loadingLibrary()(parent);
        });
        view.show();
        QCOMPARE(view.content()->objectName(), QStringLiteral("library"));
        QCOMPARE(librariesBuilt, 1);
        QVERIFY(fixture->server->waitForRequests(1));
        QCOMPARE(fixture->server->requests().first().path, QByteArray("/api/documents"));
    }

    // A 401 for the documents load makes the model drop the saved session and show the sign-in
    // screen with an alert.
    void testRefusedSessionShowsSignInAndTheAlert() {
        fixture->server->enqueueJson(401,
                                     AppTestFixture::errorJson(QStringLiteral("Jeton expiré")));
        model = fixture->signedInModel();
        MainView view(*model, loadingLibrary());
        view.show();
        QTRY_VERIFY(qobject_cast<SignInView*>(view.content()));
        QVERIFY(!fixture->store->load());
        QTRY_VERIFY(view.errorAlert());
        QMessageBox* alert = view.errorAlert();
        QCOMPARE(alert->text(), QStringLiteral("Une erreur est survenue"));
        // The alert shows the model's own expiry message, not the server's text, converted as
        // plain text.
        QCOMPARE(alert->informativeText(),
                 Qt::convertFromPlainText(AppModel::sessionExpiredMessage(), Qt::WhiteSpaceNormal));
        QCOMPARE(AppModel::sessionExpiredMessage(),
                 QStringLiteral("Votre session a expiré. Reconnectez-vous."));

        clickOK(alert);
        // Closing the alert with OK clears the model's error message, and the alert goes away.
        QVERIFY(!model->errorMessage());
        QTRY_VERIFY(!view.errorAlert());

        // A later error shows the alert again, with its own text shown verbatim.
        const QString text = QStringLiteral("Panne <b>du</b> serveur");
        // An error after the first alert was closed opens a new one.
        model->handleError(APIError(500, text), false);
        QTRY_VERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->informativeText(),
                 Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
        auto* shown =
            view.errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(shown);
        // The markup arrives escaped, so the label shows the tags as text rather than bold type.
        QVERIFY(shown->text().contains(QStringLiteral("&lt;b&gt;")));
        // Escape dismisses the alert and clears the error just as OK does.
        QTest::keyClick(view.errorAlert(), Qt::Key_Escape);
        QTRY_VERIFY(!model->errorMessage());
    }

    // A sign-in reply is queued first; all later requests get an empty list.
    void testSignInSwapsToTheLibrary() {
        fixture->server->enqueueJson(200, AppTestFixture::authJson());
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        model = fixture->makeModel();
        MainView view(*model, loadingLibrary());
        view.show();
        // Held in a QPointer, which turns null once the replaced sign-in screen is destroyed.
        QPointer<QWidget> signIn = view.content();
        auto submit = model->signIn(QStringLiteral("alice@exemple.fr"), QStringLiteral("x"));
        QTRY_COMPARE(view.content()->objectName(), QStringLiteral("library"));
        QTRY_VERIFY(!signIn);
        // Signing out brings a fresh sign-in screen.
        model->signOut();
        // Signing out swaps the content at once, without waiting, and builds a new sign-in view
        // rather than reusing the old one.
        QVERIFY(qobject_cast<SignInView*>(view.content()));
        QVERIFY(view.content() != signIn);
    }

    // An error already there when the window opens (a refused session at start-up) opens
    // its alert once the window is on screen, centred over it.
    void testPendingAlertOpensOverTheShownWindow() {
        // The error is set before the view exists, and the view sits inside a window not yet
        // shown.
        model = fixture->makeModel();
        model->setErrorMessage(QStringLiteral("Panne du serveur"));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MainView(*model, loadingLibrary(), &window);
        layout->addWidget(view);
        // Even after pending events run, no alert opens while the window is hidden.
        QCoreApplication::processEvents();
        QVERIFY(!view->errorAlert());

        window.setGeometry(100, 80, 1100, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(view->errorAlert());
        QMessageBox* alert = view->errorAlert();
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // The alert must sit within 4 pixels of the window's centre in Manhattan distance: an
        // offset of 2 and 2 passes, 3 and 2 fails.
        const QPoint offset = alert->frameGeometry().center() - window.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    // "Protéger un PDF…" and the settings answer from any window of the application that
    // has the focus, a protect panel too, also once the main window is closed.
    void testCommandsWorkApplicationWide() {
        model = fixture->makeModel();
        int choosers = 0;
        // choosers counts calls of openChooser; the print-menu callbacks do nothing and report
        // nothing installed.
        QuorvelleApp app(*model, {.library = loadingLibrary(),
                                  .trayMenu = {},
                                  .openChooser = [&] { ++choosers; },
                                  .printMenuLink = {.isInstalled = [] { return false; },
                                                    .install = [] {},
                                                    .remove =
                                                        [] {
                                                        }}});
        QCOMPARE(app.settingsAction()->text(), QStringLiteral("Réglages…"));
        QCOMPARE(app.settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
        app.showMainWindow();
        QPointer<QWidget> window = app.mainWindow();

        // A plain Tool window with a line edit stands for a protect panel the application object
        // does not know about.
        QWidget panel(nullptr, Qt::Tool);
        auto* field = new QLineEdit(&panel);
        panel.show();
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        field->setFocus();
        // Ctrl+O pressed in that panel still reaches the protect command while the main window is
        // open.
        QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(choosers, 1);

        window->close();
        // Closing destroys the main window, as the QPointer turning null shows.
        QTRY_VERIFY(!window);
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(choosers, 2);
        // The settings window is only created by the Ctrl+comma press that follows.
        QVERIFY(!app.settingsWindow());
        QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(app.settingsWindow());
        QVERIFY(app.settingsWindow()->isVisible());
    }

    // The application's commands answer their shortcuts from whichever of its windows has
    // the keyboard, as the tray menu shows them: under a window-modal sheet or alert, with
    // the main window closed, and in the open tray menu, which then closes; not while an
    // application-modal dialog (the PDF chooser) is open.
    void testShortcutsAnswerInEveryWindow_data() {
        // Seven windows times three keys give 21 rows; answers is false only in the
        // application-modal dialog row.
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answers");
        const QList<std::pair<const char*, int>> keys{
            {"Ctrl+O", Qt::Key_O}, {"Ctrl+,", Qt::Key_Comma}, {"Ctrl+Q", Qt::Key_Q}};
        for (const char* window :
             {"main window", "settings window", "deletion sheet, main window closed", "error alert",
              "protect panel, main window closed", "tray menu, no window open",
              "application-modal dialog"}) {
            for (const auto& [keyName, key] : keys)
                QTest::addRow("%s in the %s", keyName, window)
                    << QString::fromLatin1(window) << key
                    << (QString::fromLatin1(window) != QStringLiteral("application-modal dialog"));
        }
    }

    // Each row sets up one window to hold the keyboard, presses one shortcut through it and checks
    // whether the command ran.
    void testShortcutsAnswerInEveryWindow() {
        QFETCH(QString, window);
        QFETCH(int, key);
        QFETCH(bool, answers);
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        model = fixture->signedInModel();
        int choosers = 0;
        QPointer<QMenu> trayMenu;
        QuorvelleApp app(*model, {.library = loadingLibrary(),
                                  .trayMenu =
                                      [&](QuorvelleApp&) {
                                          // The callback builds a one-action menu, kept in a
                                          // QPointer so the test can tell whether it still exists.
                                          trayMenu = new QMenu;
                                          trayMenu->addAction(QStringLiteral("Ouvrir Quorvelle"));
                                          return trayMenu.data();
                                      },
                                  .openChooser = [&] { ++choosers; },
                                  .printMenuLink = {.isInstalled = [] { return false; },
                                                    .install = [] {},
                                                    .remove =
                                                        [] {
                                                        }}});
        // Counts triggers of the settings action, so Ctrl+comma is seen even when no settings
        // window was shown before.
        QSignalSpy settingsOpened(app.settingsAction(), &QAction::triggered);
        QWidget panel(nullptr, Qt::Tool);
        new QLineEdit(&panel);
        // Built for every row but shown only in the application-modal branch.
        QDialog modalDialog;
        modalDialog.setWindowModality(Qt::ApplicationModal);

        // The window that gets the keyboard, shown and active.
        QWidget* keyboard = nullptr;
        if (window == QStringLiteral("main window")) {
            app.showMainWindow();
            keyboard = app.mainWindow();
        } else if (window == QStringLiteral("settings window")) {
            app.openSettings();
            keyboard = app.settingsWindow();
        } else if (window == QStringLiteral("deletion sheet, main window closed")) {
            app.openSettings();
            // Tab 1 holds the delete-account button; clicking it opens the deletion sheet over the
            // settings window while the main window stays unopened.
            app.settingsWindow()->setCurrentTab(1);
            auto* deleteButton =
                child<QPushButton>(app.settingsWindow(), QStringLiteral("deleteAccountButton"));
            QVERIFY(deleteButton);
            deleteButton->click();
            keyboard = app.settingsWindow()->deletionSheet();
        } else if (window == QStringLiteral("error alert")) {
            app.showMainWindow();
            QVERIFY(QTest::qWaitForWindowExposed(app.mainWindow()));
            model->setErrorMessage(QStringLiteral("Panne du serveur"));
            // The alert opens only once the main window is on screen, hence the wait for exposure
            // first.
            QTRY_VERIFY(app.mainView()->errorAlert());
            keyboard = app.mainView()->errorAlert();
        } else if (window == QStringLiteral("protect panel, main window closed")) {
            panel.show();
            keyboard = &panel;
        } else if (window == QStringLiteral("tray menu, no window open")) {
            QVERIFY(trayMenu);
            // The menu pops up at a fixed point and counts as ready once it is the active popup
            // widget.
            trayMenu->popup(QPoint(20, 20));
            QTRY_VERIFY(QApplication::activePopupWidget() == trayMenu);
            keyboard = trayMenu;
        } else {
            app.showMainWindow();
            modalDialog.show();
            keyboard = &modalDialog;
        }
        QVERIFY(keyboard);
        QVERIFY(QTest::qWaitForWindowExposed(keyboard));
        // A popup is not made the active window; it already takes the keyboard as the active popup
        // widget.
        if (!(keyboard->windowType() == Qt::Popup)) {
            QApplication::setActiveWindow(keyboard);
            QVERIFY(QTest::qWaitForWindowActive(keyboard));
        }
        // The other windows are closed, so that only this one can answer.
        const bool mainWindowOpen = window == QStringLiteral("main window") ||
                                    window == QStringLiteral("error alert") ||
                                    window == QStringLiteral("application-modal dialog");
        // The main window exists only in the three rows that show it, so in the others nothing but
        // the chosen window can answer.
        QCOMPARE(bool(app.mainWindow()), mainWindowOpen);

        // Pressed through the window, as the display server hands keys in. Quitting needs
        // the application's event loop: the press comes from within it, and a press that
        // does not quit ends the loop itself.
        const auto press = [&] {
            // Sent to the window handle rather than a widget, so the key enters as system input
            // does and goes through shortcut dispatch.
            QTest::keyClick(keyboard->windowHandle(), Qt::Key(key), Qt::ControlModifier);
        };
        // The quit row runs the application's event loop: a press that quits ends it with 0, a
        // press that does not ends it with 1, and the 10 s timer ends it with 2.
        if (key == Qt::Key_Q) {
            QuitRequest quit;
            QTimer bound;
            bound.setSingleShot(true);
            QString failure;
            connect(&bound, &QTimer::timeout, this, [&] {
                failure = QStringLiteral("the event loop still ran after 10 s");
                QCoreApplication::exit(2);
            });
            bound.start(10'000);
            // Queued at zero delay so the press happens inside exec; quit.made is read right
            // after, since the quit event is filtered during the press.
            QTimer::singleShot(0, this, [&] {
                press();
                if (!quit.made)
                    QCoreApplication::exit(1);
            });
            const int exitCode = QCoreApplication::exec();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(quit.made, answers);
            // A press that answers quits with 0: quit.made is true and exec returns 0; in the
            // modal dialog row, quit.made is false and the loop ends with 1.
            QCOMPARE(exitCode, answers ? 0 : 1);
        } else {
            press();
            // Only the matching command may run: a Ctrl+comma row that answers expects no chooser
            // and one settings trigger.
            QCOMPARE(choosers, answers && key == Qt::Key_O ? 1 : 0);
            QCOMPARE(settingsOpened.size(), answers && key == Qt::Key_Comma ? 1 : 0);
            if (answers && key == Qt::Key_Comma)
                QVERIFY(app.settingsWindow() && app.settingsWindow()->isVisible());
        }
        // When the tray menu row answers, the command also closes the menu.
        if (trayMenu && answers)
            QTRY_VERIFY(!trayMenu->isVisible());
        modalDialog.hide();
    }

    // Checks that repeated openings reuse the one main window and one settings window, and that a
    // closed main window is rebuilt.
    void testOneMainWindow() {
        model = fixture->makeModel();
        int choosers = 0;
        QuorvelleApp app(*model, {.library = loadingLibrary(),
                                  .trayMenu = {},
                                  .openChooser = [&] { ++choosers; },
                                  .printMenuLink = {.isInstalled = [] { return false; },
                                                    .install = [] {},
                                                    .remove =
                                                        [] {
                                                        }}});
        QCOMPARE(app.trayIcon()->toolTip(), QStringLiteral("Quorvelle"));

        // Opening by the name "main" creates and shows the main window, here with the sign-in
        // screen since there is no session.
        app.openWindow(QStringLiteral("main"));
        QPointer<QWidget> window = app.mainWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quorvelle"));
        QCOMPARE(window->size(), QSize(1100, 680));
        QCOMPARE(window->minimumSize(), QSize(820, 500));
        QVERIFY(qobject_cast<SignInView*>(app.mainView()->content()));

        app.showMainWindow();
        app.openWindow(QStringLiteral("main"));
        QCOMPARE(app.mainWindow(), window.data());
        // Counts top-level widgets named "main", which stays 1 after repeated openings.
        const auto mains = [] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                count += widget->objectName() == QStringLiteral("main") ? 1 : 0;
            return count;
        };
        QCOMPARE(mains(), 1);

        QCOMPARE(app.protectAction()->text(), QStringLiteral("Protéger un PDF…"));
        QCOMPARE(app.protectAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        // Triggering the protect action directly calls openChooser once.
        app.protectAction()->trigger();
        QCOMPARE(choosers, 1);

        // Closing destroys it; opening again builds one anew with the current state.
        window->close();
        QTRY_VERIFY(!window);
        app.showMainWindow();
        QVERIFY(app.mainWindow());
        QCOMPARE(mains(), 1);

        app.openSettings();
        QPointer<SettingsView> settings = app.settingsWindow();
        // A second openSettings returns the same settings window rather than a new one.
        app.openSettings();
        QCOMPARE(app.settingsWindow(), settings.data());
        QVERIFY(settings->isVisible());
    }

    // Opening the main window again (a second launch, "Ouvrir Quorvelle") brings back a
    // window that was minimised, or one that was maximised and then minimised, as it was;
    // the settings window likewise.
    void testReopeningRestoresAMinimisedWindow_data() {
        // The state each window is put in before being minimised.
        QTest::addColumn<Qt::WindowStates>("before");
        QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
    }

    void testReopeningRestoresAMinimisedWindow() {
        QFETCH(Qt::WindowStates, before);
        model = fixture->makeModel();
        QuorvelleApp app(*model, {.library = loadingLibrary(),
                                  .trayMenu = {},
                                  .openChooser = {},
                                  .printMenuLink = {.isInstalled = [] { return false; },
                                                    .install = [] {},
                                                    .remove = [] {}}});
        app.showMainWindow();
        app.openSettings();
        for (QWidget* window : {app.mainWindow(), static_cast<QWidget*>(app.settingsWindow())}) {
            window->setWindowState(before);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            // Minimised is added on top of the row's state, so the maximised row leaves a
            // maximised and minimised window.
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
            QTRY_VERIFY(window->isMinimized());
        }

        app.openWindow(QStringLiteral("main"));
        app.openSettings();
        for (QWidget* window : {app.mainWindow(), static_cast<QWidget*>(app.settingsWindow())}) {
            QVERIFY(!window->isMinimized());
            // The active flag depends on focus and is masked off; the maximised row must come back
            // exactly maximised.
            QCOMPARE(window->windowState() & ~Qt::WindowActive, before);
            QVERIFY(window->isVisible());
        }
        // The settings window, opened last, becomes active, and showMainWindow then brings the
        // main window to the front.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(app.settingsWindow()));
        app.showMainWindow();
        QTRY_COMPARE(QApplication::activeWindow(), app.mainWindow());
    }

    // A plain click on the tray icon opens the same menu as a right click.
    void testClickOnTheTrayIconOpensItsMenu() {
        model = fixture->makeModel();
        QPointer<QMenu> menu;
        QuorvelleApp app(*model, {.library = loadingLibrary(),
                                  .trayMenu =
                                      [&](QuorvelleApp&) {
                                          menu = new QMenu;
                                          menu->addAction(QStringLiteral("Ouvrir Quorvelle"));
                                          return menu.data();
                                      },
                                  .openChooser = {},
                                  .printMenuLink = {.isInstalled = [] { return false; },
                                                    .install = [] {},
                                                    .remove = [] {}}});
        // The menu built by the callback becomes the tray icon's context menu.
        QCOMPARE(app.trayIcon()->contextMenu(), menu.data());
        QVERIFY(!menu->isVisible());
        // activated is emitted directly instead of clicking; double and middle clicks leave the
        // menu closed.
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
        QVERIFY(!menu->isVisible());
        // Only a plain click opens it, shown through the event loop, hence the retried check.
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    }
};

QTEST_MAIN(TestMainView)
#include "TestMainView.moc"
