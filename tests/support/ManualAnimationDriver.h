#pragma once

#include <QAnimationDriver>

// Drives Qt's animations by a clock that only the test moves: installed, every running
// animation stands still until advance(milliseconds) moves them on. Qt starts the clock on a
// later turn of the event loop once an animation runs (isRunning()), and stops it when none
// does; it counts from 0 at each start. Uninstalled when gone.
class ManualAnimationDriver : public QAnimationDriver {
public:
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }

    qint64 elapsed() const override { return m_elapsed; }

    void advance(qint64 milliseconds)
    {
        m_elapsed += milliseconds;
        QAnimationDriver::advance();
    }

protected:
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};
