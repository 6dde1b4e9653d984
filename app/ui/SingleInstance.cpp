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
        // An address ("file:///…", "https://…") is taken as such; anything else is a path,
        // resolved here since the running instance has its own current folder.
        const bool isAddress = argument.startsWith(QStringLiteral("file:")) || argument.contains(QStringLiteral("://"));
        const QUrl url = isAddress ? QUrl(argument, QUrl::StrictMode)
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
    // Events keep being served while the running instance answers.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
