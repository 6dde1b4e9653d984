#pragma once

#include <QDBusConnection>
#include <QList>
#include <QStringList>
#include <QUrl>

class ServiceProvider;

// One running application per user session. A launch first puts its D-Bus entry on the
// session bus and takes the application's name there in one step that the bus grants to a
// single caller; the launch that finds the name taken hands its command line to the owner
// (which shows the files' panels, or its main window when there are none) and exits. Main
// thread, before the application's windows exist.
class SingleInstance {
public:
    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus());

    // Command-line arguments as file URLs: absolute paths or paths relative to the current
    // folder, or URLs that name a local file; other arguments are left out.
    static QList<QUrl> fileURLs(const QStringList& arguments);

    // True when another instance owns the name and took this launch's command line: this
    // launch is then not needed. False when this launch is the running instance (its entry
    // is on the bus under the name), or when there is no bus to share.
    bool handOffUnlessFirst(const QStringList& arguments, ServiceProvider& entry);

    // Hands the command line to the instance that owns the name, waiting a little for its
    // entry while it starts. True when the instance took it (an empty list too).
    bool handOff(const QStringList& arguments);

private:
    QDBusConnection m_bus;
};
