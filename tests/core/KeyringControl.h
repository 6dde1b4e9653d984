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
// bus of the test process: lock and unlock collections as a desktop session would (without
// any prompt), make a second collection and the default one, list the items that carry
// some attributes, and watch for the keyring's prompt window being started.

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

// Locks a collection, as an auto-login desktop leaves the login one; true when it is locked
// at once (no prompt needed).
inline bool lockCollection(const QString& collection) {
    const QDBusMessage reply =
        callService(serviceInterface, QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    return locked.contains(QDBusObjectPath(collection));
}

// Calls one of gnome-keyring's own methods that take a collection's password (they never
// prompt), with the password as the last argument. The password travels in clear over a
// "plain" session of this connection.
inline QDBusMessage callWithPassword(const QString& method, QVariantList arguments,
                                     const QByteArray& password) {
    const QDBusMessage opened =
        callService(serviceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return opened;
    const auto session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));

    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << password << QStringLiteral("text/plain");
    secret.endStructure();
    arguments << QVariant::fromValue(secret);
    return callService(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                       method, arguments);
}

// Unlocks a collection with its password, as the desktop's login does. True on success.
inline bool unlockCollection(const QString& collection, const QByteArray& password) {
    return callWithPassword(QStringLiteral("UnlockWithMasterPassword"),
                            {QVariant::fromValue(QDBusObjectPath(collection))}, password)
               .type() == QDBusMessage::ReplyMessage;
}

inline bool lockLogin() {
    return lockCollection(loginCollection);
}
inline bool unlockLogin(const QByteArray& password) {
    return unlockCollection(loginCollection, password);
}

// Makes a further collection with this label and password, unlocked, as a user who keeps a
// second keyring; its path, or empty.
inline QString createCollection(const QString& label, const QByteArray& password) {
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), label}};
    const QDBusMessage reply = callWithPassword(QStringLiteral("CreateWithMasterPassword"),
                                                {QVariant::fromValue(properties)}, password);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return {};
    return qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
}

// Makes a collection the default one, where new items go. True on success.
inline bool setDefaultCollection(const QString& collection) {
    return callService(
               serviceInterface, QStringLiteral("SetAlias"),
               {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(collection))})
               .type() == QDBusMessage::ReplyMessage;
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
