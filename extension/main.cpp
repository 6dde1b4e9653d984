// QuorvelleShare and QuorvelleAction: the share and action extensions, started by a file
// manager with the chosen files. Both are built from this file; they differ in their name
// and their Info values. Exit status 0 when a link was made, 1 when the request was
// cancelled (reported on standard error), 128 + the signal's number when a termination
// signal ended it.

#include "core/Configuration.h"
#include "core/SessionStore.h"
#include "extension/ShareViewController.h"
#include "platform/ClipboardKeeper.h"
#include "platform/CommandLineExtensionContext.h"
#include "platform/QtClipboard.h"
#include "platform/QtTranslations.h"
#include "platform/StagingFolder.h"
#include "platform/TerminationSignals.h"
#include "protection/FilePreviewReader.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(QUORVELLE_EXTENSION_NAME));
    QApplication::setDesktopFileName(QStringLiteral(QUORVELLE_BUNDLE_IDENTIFIER));
    installQtTranslations(app);
    // The request, not the window, decides when the extension ends.
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM, SIGINT and SIGHUP end the request as a quit does: the controller, destroyed on
    // the way out, removes the staging folder.
    const TerminationSignals endOnSignals;
    // Copies left behind by runs that could not end in order (a crash, kill -9).
    StagingFolder::removeAbandoned();

    CommandLineExtensionContext context(QApplication::arguments().mid(1));
    QtClipboard clipboard;
    ShareViewController controller(&context,
                                   {SessionStore::shared(), clipboard, defaultAPIBaseURL(), &readFilePreview});
    controller.setWindowTitle(QStringLiteral("Protéger avec Quorvelle"));
    controller.setFixedSize(controller.preferredContentSize());
    QObject::connect(&controller, &ShareViewController::preferredContentSizeChanged, &controller,
                     [&controller](QSize size) { controller.setFixedSize(size); });
    QObject::connect(&context, &CommandLineExtensionContext::requestEnded, &app, [&controller](int status) {
        controller.hide();
        QCoreApplication::exit(status);
    });

    // A request without a PDF has ended already.
    int status = context.exitStatus().value_or(0);
    if (!context.exitStatus()) {
        controller.show();
        status = app.exec();
    }
    // The link copied by the panel must still paste once this process is gone.
    ClipboardKeeper::handOver();
    return status;
}
