#pragma once

#include <QProcess>
#include <QProcessEnvironment>

// A D-Bus session bus of a test's own (dbus-daemon --session), ended with the object. The
// services it starts on demand get environment, so they too stay out of the user's files.
class PrivateBus {
public:
    explicit PrivateBus(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = m_daemon.readLine().trimmed();
    }

    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus address, empty when dbus-daemon could not be started.
    QByteArray address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
};
