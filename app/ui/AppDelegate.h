#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class ProtectPanelController;
class QApplication;
class ServiceProvider;

// Ties the application to the desktop: at launch it puts the D-Bus entry (ServiceProvider)
// on the session bus and installs the print dialog's PDF entry unless the user removed it;
// it hands files opened with the application to the protect panels; and the application
// keeps running when its last window closes. One instance for the application (shared());
// tests build their own. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The delegate of the application, on the shared protect controller and the session bus.
    static AppDelegate& shared();

    // controller must outlive the delegate.
    AppDelegate(ProtectPanelController& controller, QDBusConnection bus, QObject* parent = nullptr);
    ~AppDelegate() override;

    ServiceProvider& services() const { return *m_services; }

    // Registers the D-Bus entry, makes the application outlive its last window, removes
    // staging folders whose process is gone, then installs the PDF entry unless
    // pdfServicesOptOut is set; an installation failure is ignored (the next launch tries
    // again).
    void applicationDidFinishLaunching();
    // Hands the URLs, in their order, to the protect panels on a later turn of the event
    // loop; returns at once.
    void openURLs(const QList<QUrl>& urls);
    // The same with the files of a command line (see SingleInstance::fileURLs).
    void openFiles(const QStringList& arguments);
    // The application keeps running in the tray after its last window closed.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

private:
    ProtectPanelController& m_controller;
    QDBusConnection m_bus;
    ServiceProvider* const m_services;
};

// What the application's main() calls once its QApplication exists and SingleInstance did
// not hand the files off: the application hands a copied link to the clipboard keeper when
// it quits, quits in order on SIGTERM, SIGINT and SIGHUP, runs the delegate's launch and
// opens the files of its command line (arguments without the program name).
void startDesktopIntegration(QApplication& application, const QStringList& arguments);
