#pragma once

#include "platform/Notifier.h"

#include <QList>
#include <QString>

// A notifier for tests: answers every authorisation at once with granted, counts the
// questions, and records every notification added.
class FakeNotifier : public Notifier {
public:
    struct Notification {
        QString identifier;
        QString title;
        QString body;
    };

    bool granted = true;
    int authorizationRequests = 0;
    QList<Notification> notifications;

    void requestAuthorization(std::function<void(bool granted)> completion) override
    {
        ++authorizationRequests;
        completion(granted);
    }

    void add(const QString& identifier, const QString& title, const QString& body) override
    {
        notifications.append({identifier, title, body});
    }
};
