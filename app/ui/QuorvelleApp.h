#pragma once

#include "app/ui/MainView.h"
#include "app/ui/SettingsView.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppModel;
class QAction;
class QSystemTrayIcon;

// The application's scenes: the one main window (identifier "main", "Quorvelle", 1100 × 680,
// at least 820 × 500, centred) showing MainView, the one settings window showing
// SettingsView, and the tray icon ("lock.doc", "Quorvelle") with its menu, opened by a left
// click as by a right one; plus the application's commands "Protéger un PDF…" (Ctrl+O),
// "Réglages…" (Ctrl+,) and "Quitter Quorvelle" (Ctrl+Q), whose shortcuts work from any of
// its windows and from the open tray menu, also while the main window is closed, unless an
// application-modal dialog is open. Windows are built when opened and destroyed when
// closed; opening one that exists brings it forward, out of its minimised state, and
// activates it. Every scene works on the one model, which outlives them. Main thread.
class QuorvelleApp : public QObject {
    Q_OBJECT

public:
    struct Scenes {
        // The library of the main window.
        MainView::LibraryFactory library;
        // The tray icon's menu, built once; it may open the scenes through the app.
        std::function<QMenu*(QuorvelleApp& app)> trayMenu;
        // "Protéger un PDF…": the PDF open panel.
        std::function<void()> openChooser;
        // The print menu's entry, for the settings window.
        PrintMenuLink printMenuLink;
    };

    QuorvelleApp(AppModel& model, Scenes scenes, QObject* parent = nullptr);
    ~QuorvelleApp() override;

    AppModel& model() const { return m_model; }

    // Opens the window scene of that identifier ("main"); any other identifier is ignored.
    void openWindow(const QString& identifier);
    // The main window, built when missing, shown and brought forward.
    void showMainWindow();
    // The settings window, built when missing, shown and brought forward.
    void openSettings();

    QWidget* mainWindow() const { return m_mainWindow; }
    MainView* mainView() const { return m_mainView; }
    SettingsView* settingsWindow() const { return m_settings; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QAction* protectAction() const { return m_protectAction; }
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* quitAction() const { return m_quitAction; }

private:
    AppModel& m_model;
    Scenes m_scenes;
    QPointer<QWidget> m_mainWindow;
    QPointer<MainView> m_mainView;
    QPointer<SettingsView> m_settings;
    QSystemTrayIcon* m_trayIcon = nullptr;
    // Made by the tray scene, whose content may delete it before us.
    QPointer<QMenu> m_trayMenu;
    QAction* m_protectAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_quitAction = nullptr;
};
