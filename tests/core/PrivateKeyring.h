#pragma once

#include "PrivateBus.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

// The environment for the services that a private bus starts: their files (keyrings,
// settings) under home, and no keyring daemon of the user's reused.
inline QProcessEnvironment privateServiceEnvironment(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    return environment;
}

// A gnome-keyring of the caller's own: a bus of its own (PrivateBus) and a daemon on it,
// whose login collection is made with the password and left unlocked. The daemon goes on
// in the background and ends with the bus. The bus becomes the session bus of this process
// and of the processes it starts: build it before any use of a bus in the process.
class PrivateKeyring {
public:
    PrivateKeyring(const QString& home, const QByteArray& password) {
        QProcessEnvironment environment = privateServiceEnvironment(home);
        m_bus = std::make_unique<PrivateBus>(environment);
        if (m_bus->address().isEmpty())
            return;
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromUtf8(m_bus->address()));

        // The daemon reads the password to the end of its input.
        QProcess starter;
        starter.setProcessEnvironment(environment);
        starter.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!starter.waitForStarted(10000))
            return;
        starter.write(password);
        starter.closeWriteChannel();
        if (!starter.waitForFinished(10000) || starter.exitCode() != 0)
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address());
        m_started = true;
    }

    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Whether the bus and the daemon were started.
    bool started() const { return m_started; }

private:
    std::unique_ptr<PrivateBus> m_bus;
    bool m_started = false;
};
