#include "app/ui/AppDelegate.h"

#include "app/ui/PDFServicesLink.h"
#include "app/ui/ProtectPanelController.h"
#include "app/ui/ServiceProvider.h"
#include "app/ui/SingleInstance.h"
#include "platform/ClipboardKeeper.h"
#include "platform/StagingFolder.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QSettings>

#include <exception>

AppDelegate& AppDelegate::shared()
{
    // Made once even when two threads race for it, and never destroyed.
    static AppDelegate* const instance = new AppDelegate(ProtectPanelController::shared(), QDBusConnection::sessionBus());
    return *instance;
}

AppDelegate::AppDelegate(ProtectPanelController& controller, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_bus(std::move(bus))
    , m_services(new ServiceProvider(controller, this))
{
}

AppDelegate::~AppDelegate()
{
    if (m_bus.isConnected() && m_bus.objectRegisteredAt(ServiceProvider::objectPath()) == m_services) {
        m_bus.unregisterObject(ServiceProvider::objectPath());
        m_bus.unregisterService(ServiceProvider::serviceName());
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Another instance holding the name already took this launch's files (SingleInstance);
    // without the bus the application still runs, only without its desktop entry.
    m_services->registerOn(m_bus);
    // The application keeps running in the tray after its last window closed.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());

    // Copies left behind by runs that could not end in order (a crash, kill -9).
    StagingFolder::removeAbandoned();

    if (!QSettings().value(PDFServicesLink::optOutKey(), false).toBool()) {
        try {
            PDFServicesLink::install();
        } catch (const std::exception&) {
            // Tried again at the next launch.
        }
    }
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    m_controller.enqueueLater(urls);
}

void AppDelegate::openFiles(const QStringList& arguments)
{
    const QList<QUrl> urls = SingleInstance::fileURLs(arguments);
    if (!urls.isEmpty())
        openURLs(urls);
}

void startDesktopIntegration(QApplication& application, const QStringList& arguments)
{
    // A link copied by a panel must still paste once the application has quit.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [] { ClipboardKeeper::handOver(); });
    // SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl-C) quit as the tray menu does, with the
    // same clean-up (the protect panel's staging folder goes at aboutToQuit).
    new TerminationSignals(&application);
    AppDelegate& delegate = AppDelegate::shared();
    delegate.applicationDidFinishLaunching();
    delegate.openFiles(arguments);
}
