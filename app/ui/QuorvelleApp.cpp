#include "app/ui/QuorvelleApp.h"

#include "model/AppModel.h"
#include "app/ui/ApplicationShortcuts.h"
#include "platform/SymbolIcons.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// Shows a window and brings it in front, active. show(), raise() and activateWindow() leave
// a minimised window minimised: its minimised state is cleared first, so that it comes back
// as it was before (normal, maximised or full-screen).
void bringForward(QWidget* window)
{
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QuorvelleApp::QuorvelleApp(AppModel& model, Scenes scenes, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_scenes(std::move(scenes)) {
    // Menu commands of the application rather than of one window: their shortcuts answer in
    // whichever of its windows has the keyboard, also in the tray menu and under a sheet.
    m_protectAction = new QAction(QStringLiteral("Protéger un PDF…"), this);
    m_protectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_protectAction, &QAction::triggered, this, [this] {
        if (m_scenes.openChooser)
            m_scenes.openChooser();
    });
    m_settingsAction = new QAction(QStringLiteral("Réglages…"), this);
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settingsAction, &QAction::triggered, this, &QuorvelleApp::openSettings);
    // As the tray menu's "Quitter Quorvelle" does.
    m_quitAction = new QAction(QStringLiteral("Quitter Quorvelle"), this);
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quitAction, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    auto* shortcuts = new ApplicationShortcuts(this);
    for (QAction* command : {m_protectAction, m_settingsAction, m_quitAction})
        shortcuts->add(command);

    m_trayIcon = new QSystemTrayIcon(SymbolIcons::icon(QStringLiteral("lock.doc")), this);
    m_trayIcon->setToolTip(QStringLiteral("Quorvelle"));
    if (m_scenes.trayMenu) {
        m_trayMenu = m_scenes.trayMenu(*this);
        m_trayIcon->setContextMenu(m_trayMenu);
        // A pull-down menu: a plain click opens it too, where the right click would.
        connect(m_trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger && m_trayMenu && !m_trayMenu->isVisible())
                        m_trayMenu->popup(QCursor::pos());
                });
    }
    m_trayIcon->show();
}

QuorvelleApp::~QuorvelleApp() {
    delete m_mainWindow;
    delete m_settings;
    delete m_trayMenu;
}

void QuorvelleApp::openWindow(const QString& identifier) {
    if (identifier == QStringLiteral("main"))
        showMainWindow();
}

void QuorvelleApp::showMainWindow() {
    if (!m_mainWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("main"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Quorvelle"));
        window->setMinimumSize(820, 500);
        window->resize(1100, 680);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_mainView = new MainView(m_model, m_scenes.library, window);
        layout->addWidget(m_mainView);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        m_mainWindow = window;
    }
    bringForward(m_mainWindow);
}

void QuorvelleApp::openSettings() {
    if (!m_settings) {
        m_settings = new SettingsView(m_model, m_scenes.printMenuLink);
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    bringForward(m_settings);
}
