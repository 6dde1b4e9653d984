#include "app/ui/SingleInstance.h"

#include "app/ui/ServiceProvider.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace {

// The running instance takes its name before its entry answers; a launch racing its
// start-up waits this long for the entry.
constexpr int entryWaitMilliseconds = 10000;
constexpr int entryPollMilliseconds = 50;
// Tries at taking the name or handing off, for an owner that quits in between.
constexpr int attempts = 3;

bool entryNotThereYet(const QDBusMessage& reply) {
    const QDBusError::ErrorType error = QDBusError(reply).type();
    return error == QDBusError::UnknownObject || error == QDBusError::UnknownInterface ||
           error == QDBusError::UnknownMethod;
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

QList<QUrl> SingleInstance::fileURLs(const QStringList& arguments) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        // An address ("file:///…", "https://…") is taken as such; anything else is a path,
        // resolved here since the running instance has its own current folder.
        const bool isAddress = argument.startsWith(QStringLiteral("file:")) ||
                               argument.contains(QStringLiteral("://"));
        const QUrl url = isAddress
                             ? QUrl(argument, QUrl::StrictMode)
                             : QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument));
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

bool SingleInstance::handOffUnlessFirst(const QStringList& arguments, ServiceProvider& entry) {
    if (!m_bus.isConnected())
        return false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The entry is in place before the name is taken, so that a call that started this
        // launch (D-Bus activation) finds it. The bus grants the name to one caller only and
        // queues nobody.
        if (entry.registerOn(m_bus))
            return false;
        if (handOff(arguments))
            return true;
    }
    // An owner that neither answers nor goes away: run without the desktop entry.
    return false;
}

bool SingleInstance::handOff(const QStringList& arguments) {
    if (!m_bus.isConnected())
        return false;
    QStringList urls;
    for (const QUrl& url : fileURLs(arguments))
        urls.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        ServiceProvider::serviceName(), ServiceProvider::objectPath(),
        ServiceProvider::interfaceName(), QStringLiteral("openFiles"));
    call.setArguments({urls});
    // Without auto-start: a launch is itself the start of the application.
    call.setAutoStartService(false);
    // Events keep being served while the running instance answers.
    const QDeadlineTimer deadline(entryWaitMilliseconds);
    for (;;) {
        const QDBusMessage reply =
            m_bus.call(call, QDBus::BlockWithGui, int(qMax<qint64>(deadline.remainingTime(), 1)));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        if (!entryNotThereYet(reply) || deadline.hasExpired())
            return false;
        QThread::msleep(entryPollMilliseconds);
    }
}
