#pragma once

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>

#include <utility>

// What the keyring tests do to gnome-keyring behind the program's back, over the session
// bus of the test process: lock and unlock the login collection as a desktop session
// would (without any prompt), list the items that carry some attributes, and watch for
// the keyring's prompt window being started.

namespace keyring {

inline const QString service = QStringLiteral("org.freedesktop.secrets");
inline const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
inline const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
inline const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// The bus name of the program that shows gnome-keyring's prompts (gcr-prompter).
inline const QString prompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");

inline QDBusMessage callService(const QString& interface, const QString& method,
                                const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, servicePath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// Locks the login collection, as an auto-login desktop leaves it; true when it is locked
// at once (no prompt needed).
inline bool lockLogin() {
    const QDBusMessage reply = callService(
        serviceInterface, QStringLiteral("Lock"),
        {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)})});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    return locked.contains(QDBusObjectPath(loginCollection));
}

// Unlocks the login collection with its password, as the desktop's login does (through
// gnome-keyring's own interface for it, which never prompts). True on success.
inline bool unlockLogin(const QByteArray& password) {
    // The password travels in clear over a "plain" session of this connection.
    const QDBusMessage opened =
        callService(serviceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const auto session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));

    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << password << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage reply = callService(
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        {QVariant::fromValue(QDBusObjectPath(loginCollection)), QVariant::fromValue(secret)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The paths of the unlocked and of the locked items that carry these attributes.
inline std::pair<QList<QDBusObjectPath>, QList<QDBusObjectPath>>
searchItems(const QMap<QString, QString>& attributes) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QDBusMessage reply = callService(serviceInterface, QStringLiteral("SearchItems"),
                                           {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    return {qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)),
            qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1))};
}

// The unique bus name of the keyring daemon that serves the Secret Service now, or empty.
inline QString serviceOwner() {
    return QDBusConnection::sessionBus().interface()->serviceOwner(service).value();
}

// Counts the starts of the prompt program on the session bus from its construction on.
class PrompterWatch {
public:
    PrompterWatch()
        : m_watcher(prompterName, QDBusConnection::sessionBus(),
                    QDBusServiceWatcher::WatchForRegistration) {
        QObject::connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered,
                         [this] { ++m_starts; });
    }

    // How many times it was started: a reply from the bus daemon comes after every signal
    // it sent before, and the signals are then handed out by the event loop.
    int starts() {
        const bool running =
            QDBusConnection::sessionBus().interface()->isServiceRegistered(prompterName);
        QCoreApplication::processEvents();
        return m_starts + ((running && m_starts == 0) ? 1 : 0);
    }

private:
    QDBusServiceWatcher m_watcher;
    int m_starts = 0;
};

} // namespace keyring
