/*
 * Sends desktop notifications as asynchronous D-Bus calls on the given bus. Each reply is handled
 * by a QDBusPendingCallWatcher parented to the notifier, so a reply that arrives after the
 * notifier is gone runs nothing. add chains two calls, GetCapabilities and then Notify, so that
 * the body is escaped only when the service declares body markup.
 */
#include "platform/FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QString appName, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_appName(std::move(appName))
    , m_bus(std::move(bus))
{
}

void FreedesktopNotifier::requestAuthorization(std::function<void(bool granted)> completion)
{
    if (!m_bus.isConnected()) {
        // Without a bus connection the completion runs at once, inside this call, rather than
        // later from the event loop.
        completion(false);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                             QStringLiteral("GetServerInformation"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
                // deleteLater is used because the watcher is still emitting its signal. Any reply
                // that is not an error counts as granted.
                finished->deleteLater();
                completion(!finished->isError());
            });
}

void FreedesktopNotifier::add(const QString& identifier, const QString& title, const QString& body)
{
    // The desktop numbers its notifications itself; ours are never replaced.
    Q_UNUSED(identifier);
    // A service that reads markup in bodies is told so in its capabilities: a document named
    // "A & B <brouillon>.pdf" must reach it escaped to be shown as it is.
    const QDBusMessage capabilities =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(capabilities), this);
    // title and body are copied into the lambda because add returns before the capabilities reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, body](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        const bool markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        // In the notification specification's order: replaces_id 0 asks for a new notification,
        // the icon is empty, there are no actions or hints, and expire_timeout -1 leaves the
        // display time to the server.
        call.setArguments({m_appName, uint(0), QString(), title, markup ? escapedMarkup(body) : body, QStringList(),
                           QVariantMap(), int(-1)});
        m_bus.asyncCall(call);
    });
}

QString FreedesktopNotifier::escapedMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // For example, "A & B <x>" becomes "A &amp; B &lt;x&gt;"; every other character passes
        // through unchanged.
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}
