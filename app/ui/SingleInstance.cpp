#include "app/ui/SingleInstance.h"

#include "app/ui/ServiceProvider.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

SingleInstance::SingleInstance(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QList<QUrl> SingleInstance::fileURLs(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        // The running instance has its own current folder: relative paths are resolved here.
        const QUrl url = argument.startsWith(QStringLiteral("file:"))
                             ? QUrl(argument, QUrl::StrictMode)
                             : QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument));
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

bool SingleInstance::handOff(const QStringList& arguments)
{
    if (!m_bus.isConnected() || !m_bus.interface()->isServiceRegistered(ServiceProvider::serviceName()))
        return false;
    QStringList urls;
    for (const QUrl& url : fileURLs(arguments))
        urls.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceProvider::serviceName(), ServiceProvider::objectPath(),
                                                       ServiceProvider::interfaceName(), QStringLiteral("openFiles"));
    call.setArguments({urls});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
