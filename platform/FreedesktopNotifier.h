#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>

// Notifier over org.freedesktop.Notifications on the session bus. Alerts are authorised
// when the notification service answers (GetServerInformation); a notification is a Notify
// call that nobody waits for. Main thread.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    // appName is what the desktop shows as the sender.
    explicit FreedesktopNotifier(QString appName, QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);

    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void add(const QString& identifier, const QString& title, const QString& body) override;

private:
    QString m_appName;
    QDBusConnection m_bus;
};
