#pragma once

#include <QString>

#include <functional>

// The desktop's local notifications: the permission question, then notifications shown at
// once. The real one is FreedesktopNotifier; tests use FakeNotifier. Used on the main
// thread; the notifier must outlive every completion it was handed.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Asks whether alerts may be shown and calls completion with the answer, later or at
    // once, on the main thread. A failing question answers false.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Shows a notification at once. identifier names this notification among the
    // application's own; no answer comes back.
    virtual void add(const QString& identifier, const QString& title, const QString& body) = 0;
};
