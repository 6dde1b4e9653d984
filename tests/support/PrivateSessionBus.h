#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QUuid>

// A D-Bus session bus of the test's own: a dbus-daemon started for the test and ended with
// it, so that names registered by a test never meet another program's. connect() opens a
// new connection (a new client of the bus) each time.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(20000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(20000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateSessionBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QString address() const { return m_address; }

    QDBusConnection connect()
    {
        const QString name = QUuid::createUuid().toString();
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
