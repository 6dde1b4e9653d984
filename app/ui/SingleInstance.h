#pragma once

#include <QDBusConnection>
#include <QList>
#include <QStringList>
#include <QUrl>

// The second launch's side of the single application: when an instance already runs on the
// session bus (ServiceProvider's name), hands it the files of this launch's command line
// and tells the caller to exit. Main thread, before the application's windows exist.
class SingleInstance {
public:
    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus());

    // Command-line arguments as file URLs: absolute paths or paths relative to the current
    // folder, or URLs that name a local file; other arguments are left out.
    static QList<QUrl> fileURLs(const QStringList& arguments);

    // True when a running instance took the files (an empty list too): this launch is then
    // not needed. False when no other instance answers.
    bool handOff(const QStringList& arguments);

private:
    QDBusConnection m_bus;
};
