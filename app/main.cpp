// Quorvelle: the desktop application. Wires the shared model, the library, the tray menu,
// the protect panels and the desktop integration together; a second launch hands its files
// to the running instance (or brings its main window forward) and exits.

#include "model/AppModel.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/PDFServicesLink.h"
#include "app/ui/ProtectPanelController.h"
#include "app/ui/QuorvelleApp.h"
#include "app/ui/ServiceProvider.h"
#include "app/ui/SingleInstance.h"
#include "core/DecodingThread.h"
#include "library/LibraryView.h"
#include "library/MenuBarContent.h"
#include "platform/QtClipboard.h"
#include "platform/QtTranslations.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorvelle"));
    QApplication::setApplicationName(QStringLiteral("Quorvelle"));
    QApplication::setDesktopFileName(QStringLiteral("app.quorvelle.mac"));
    installQtTranslations(application);
    const QStringList arguments = QApplication::arguments().mid(1);

    // The D-Bus entry takes the application's name first: a launch that finds it taken hands
    // its files over (or asks for the main window) and exits.
    AppDelegate& delegate = AppDelegate::shared();
    if (SingleInstance().handOffUnlessFirst(arguments, delegate.services()))
        return 0;

    // The decoding threads start with the application rather than with the first reply:
    // their start, and the opening of their memory, is over by the time the first list comes.
    DecodingThread::start();

    QtClipboard clipboard;
    AppModel& model = AppModel::shared();
    QuorvelleApp* app = nullptr;
    const auto openSettings = [&app] { app->openSettings(); };

    QuorvelleApp::Scenes scenes{
        .library =
            [&](QWidget* parent) -> QWidget* {
                return new LibraryView(model, clipboard,
                                       LibraryHooks{
                                           .enqueue = [](const QList<QUrl>& urls) {
                                               ProtectPanelController::shared().enqueue(urls);
                                           },
                                           .openChooser = &ProtectPanelController::openChooser,
                                           .openSettings = openSettings,
                                       },
                                       parent);
            },
        .trayMenu =
            [&](QuorvelleApp& scenes) {
                auto* content = new MenuBarContent(
                    model, clipboard,
                    MenuBarHooks{
                        .openChooser = &ProtectPanelController::openChooser,
                        .openMainWindow = [&scenes] { scenes.openWindow(QStringLiteral("main")); },
                        .openSettings = [&scenes] { scenes.openSettings(); },
                        .quit = {},
                    },
                    &scenes);
                return content->menu();
            },
        .openChooser = &ProtectPanelController::openChooser,
        .printMenuLink =
            PrintMenuLink{
                .isInstalled = &PDFServicesLink::isInstalled,
                .install = &PDFServicesLink::install,
                .remove = &PDFServicesLink::remove,
            },
    };
    QuorvelleApp quorvelle(model, std::move(scenes));
    app = &quorvelle;
    QObject::connect(&delegate.services(), &ServiceProvider::mainWindowRequested, &quorvelle,
                     &QuorvelleApp::showMainWindow);
    quorvelle.showMainWindow();

    startDesktopIntegration(application, arguments);
    return QApplication::exec();
}
