#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

// Polls until the condition holds or the deadline passes, letting events run; true when it
// held. For conditions outside this process (another program's windows, files, exit).
inline bool waitUntil(const std::function<bool()>& condition, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}
