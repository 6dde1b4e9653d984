#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>

// Notifier over org.freedesktop.Notifications on the session bus. Alerts are authorised
// when the notification service answers (GetServerInformation); a notification is a Notify
// call that nobody waits for, made once the service has told its capabilities: a service
// that reads markup in bodies ("body-markup") gets the body escaped, so that it shows the
// text as it is. Main thread.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    // appName is what the desktop shows as the sender.
    explicit FreedesktopNotifier(QString appName, QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void add(const QString& identifier, const QString& title, const QString& body) override;

    // text with "&", "<" and ">" written as the markup's entities.
    static QString escapedMarkup(const QString& text);

private:
    QString m_appName;
    QDBusConnection m_bus;
};
