#include "app/ui/MainView.h"

#include "app/ui/QuorvelleApp.h"
#include "app/ui/SignInView.h"
#include "core/APIError.h"

#include "AppTestFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

class TestMainView : public QObject {
    Q_OBJECT

    std::unique_ptr<AppTestFixture> fixture;
    std::unique_ptr<AppModel> model;
    int librariesBuilt = 0;

    // Stands in for the library: like it, it loads the documents when it is built.
    MainView::LibraryFactory loadingLibrary() {
        return [this](QWidget* parent) {
            ++librariesBuilt;
            auto* library = new QLabel(QStringLiteral("bibliothèque"), parent);
            library->setObjectName(QStringLiteral("library"));
            auto load = model->loadDocuments(false);
            return library;
        };
    }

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
    void initTestCase() { APIClient::urlSession().setConnectivity(nullptr); }

    void init() {
        fixture = std::make_unique<AppTestFixture>();
        librariesBuilt = 0;
    }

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
        QTest::qWait(0);
        QCOMPARE(fixture->server->requestCount(), 0);
    }

    void testStartWithSessionShowsTheLibraryFirst() {
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        model = fixture->signedInModel();
        QCOMPARE(fixture->server->requestCount(), 0);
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
        QCOMPARE(alert->informativeText(),
                 Qt::convertFromPlainText(AppModel::sessionExpiredMessage(), Qt::WhiteSpaceNormal));
        QCOMPARE(AppModel::sessionExpiredMessage(),
                 QStringLiteral("Votre session a expiré. Reconnectez-vous."));

        clickOK(alert);
        QVERIFY(!model->errorMessage());
        QTRY_VERIFY(!view.errorAlert());

        // A later error shows the alert again, with its own text shown verbatim.
        const QString text = QStringLiteral("Panne <b>du</b> serveur");
        model->handleError(APIError(500, text), false);
        QTRY_VERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->informativeText(),
                 Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
        auto* shown =
            view.errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(shown);
        QVERIFY(shown->text().contains(QStringLiteral("&lt;b&gt;")));
        QTest::keyClick(view.errorAlert(), Qt::Key_Escape);
        QTRY_VERIFY(!model->errorMessage());
    }

    void testSignInSwapsToTheLibrary() {
        fixture->server->enqueueJson(200, AppTestFixture::authJson());
        fixture->server->setHandler(
            [](const RecordedRequest&) { return FakeResponse::json(200, "[]"); });
        model = fixture->makeModel();
        MainView view(*model, loadingLibrary());
        view.show();
        QPointer<QWidget> signIn = view.content();
        auto submit = model->signIn(QStringLiteral("alice@exemple.fr"), QStringLiteral("x"));
        QTRY_COMPARE(view.content()->objectName(), QStringLiteral("library"));
        QTRY_VERIFY(!signIn);
        // Signing out brings a fresh sign-in screen.
        model->signOut();
        QVERIFY(qobject_cast<SignInView*>(view.content()));
        QVERIFY(view.content() != signIn);
    }

    // An error already there when the window opens (a refused session at start-up) opens
    // its alert once the window is on screen, centred over it.
    void testPendingAlertOpensOverTheShownWindow() {
        model = fixture->makeModel();
        model->setErrorMessage(QStringLiteral("Panne du serveur"));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new MainView(*model, loadingLibrary(), &window);
        layout->addWidget(view);
        QCoreApplication::processEvents();
        QVERIFY(!view->errorAlert());

        window.setGeometry(100, 80, 1100, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(view->errorAlert());
        QMessageBox* alert = view->errorAlert();
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        const QPoint offset = alert->frameGeometry().center() - window.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    // "Protéger un PDF…" and the settings answer from any window of the application that
    // has the focus, a protect panel too, also once the main window is closed.
    void testCommandsWorkApplicationWide() {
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
        QCOMPARE(app.settingsAction()->text(), QStringLiteral("Réglages…"));
        QCOMPARE(app.settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
        app.showMainWindow();
        QPointer<QWidget> window = app.mainWindow();

        QWidget panel(nullptr, Qt::Tool);
        auto* field = new QLineEdit(&panel);
        app.addCommands(&panel);
        panel.show();
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(choosers, 1);

        window->close();
        QTRY_VERIFY(!window);
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QTest::keyClick(field, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(choosers, 2);
        QVERIFY(!app.settingsWindow());
        QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(app.settingsWindow());
        QVERIFY(app.settingsWindow()->isVisible());
    }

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
        const auto mains = [] {
            int count = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                count += widget->objectName() == QStringLiteral("main") ? 1 : 0;
            return count;
        };
        QCOMPARE(mains(), 1);

        QCOMPARE(app.protectAction()->text(), QStringLiteral("Protéger un PDF…"));
        QCOMPARE(app.protectAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QVERIFY(window->actions().contains(app.protectAction()));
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
        app.openSettings();
        QCOMPARE(app.settingsWindow(), settings.data());
        QVERIFY(settings->isVisible());
    }

    // Opening the main window again (a second launch, "Ouvrir Quorvelle") brings back a
    // window that was minimised, or one that was maximised and then minimised, as it was;
    // the settings window likewise.
    void testReopeningRestoresAMinimisedWindow_data() {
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
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
            QTRY_VERIFY(window->isMinimized());
        }

        app.openWindow(QStringLiteral("main"));
        app.openSettings();
        for (QWidget* window : {app.mainWindow(), static_cast<QWidget*>(app.settingsWindow())}) {
            QVERIFY(!window->isMinimized());
            QCOMPARE(window->windowState() & ~Qt::WindowActive, before);
            QVERIFY(window->isVisible());
        }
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
        QCOMPARE(app.trayIcon()->contextMenu(), menu.data());
        QVERIFY(!menu->isVisible());
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
        QVERIFY(!menu->isVisible());
        Q_EMIT app.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    }
};

QTEST_MAIN(TestMainView)
#include "TestMainView.moc"
