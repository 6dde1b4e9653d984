/*
 * Exposes the provider's slots on the session bus and turns the text arguments of incoming calls
 * into local file URLs for the protect panel controller. registerOn exports the object first and
 * then claims the name, and undoes the export when the claim fails. Each slot first checks that a
 * bus caller runs under this process's user id, while calls made within the process skip that
 * check. Accepted files go to the controller's enqueueLater in their given order, and a launch
 * without files raises mainWindowRequested instead.
 */
#include "app/ui/ServiceProvider.h"

#include "app/ui/ProtectPanelController.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

#include <unistd.h>

QString ServiceProvider::serviceName() {
    return QStringLiteral("app.quorvelle.Quorvelle");
}

QString ServiceProvider::objectPath() {
    return QStringLiteral("/app/quorvelle");
}

QString ServiceProvider::interfaceName() {
    return QStringLiteral("app.quorvelle.Quorvelle");
}

QString ServiceProvider::noFilesError() {
    return QStringLiteral("app.quorvelle.Quorvelle.Error.NoFiles");
}

ServiceProvider::ServiceProvider(ProtectPanelController& controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller) {}

bool ServiceProvider::registerOn(QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is claimed, so it is already in place once other
    // processes can reach the name.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots))
        return false;
    // Taken in one step that the bus grants to a single caller, never queued: of two
    // launches at the same moment exactly one gets the name, the other sees it taken.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> name =
        bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply, such as a bus error, fails like any result other than ServiceRegistered,
    // such as the name already being owned, and the export is then taken back.
    if (!name.isValid() || name.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

QList<QUrl> ServiceProvider::fileURLs(const QStringList& texts) {
    QList<QUrl> urls;
    for (const QString& text : texts) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

bool ServiceProvider::callerIsOwnUser() {
    // A direct call from within the process has no bus message to check and is served.
    if (!calledFromDBus())
        return true;
    // The session bus is the user's own, but its policy is the bus daemon's: serve only
    // processes of this account.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    // An invalid reply, for example when the caller has left the bus, is refused just like a
    // foreign user id.
    if (uid.isValid() && uid.value() == ::getuid())
        return true;
    // Once an error reply has been sent, the slot's return value is no longer sent to the caller.
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Accès refusé."));
    return false;
}

QString ServiceProvider::protectFiles(const QStringList& urls) {
    if (!callerIsOwnUser())
        return {};
    const QList<QUrl> files = fileURLs(urls);
    // Empty input and input without file URLs end up here. An in-process caller reads the returned
    // text, and a bus caller receives the noFilesError name with the same text.
    if (files.isEmpty()) {
        const QString error = QStringLiteral("Aucun PDF sélectionné.");
        if (calledFromDBus())
            sendErrorReply(noFilesError(), error);
        return error;
    }
    handOver(files);
    // An empty text means the files were taken.
    return {};
}

void ServiceProvider::openFiles(const QStringList& urls) {
    if (!callerIsOwnUser())
        return;
    const QList<QUrl> files = fileURLs(urls);
    // A launch with no arguments, or with only non-file ones such as "--help", asks for the main
    // window and receives no error.
    if (files.isEmpty())
        Q_EMIT mainWindowRequested();
    else
        handOver(files);
}

void ServiceProvider::handOver(const QList<QUrl>& urls) {
    // Never hands an empty list to the controller.
    if (urls.isEmpty())
        return;
    m_controller.enqueueLater(urls);
}
