#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The clock of the short timed tasks that must keep counting while the computer sleeps
// (the toast's dismissal, the copy mark of a share link): one-shot timers that fire on the
// event loop of the thread that started them. Owned by whoever builds the model that uses
// it; it outlives every timer it started. Main thread.
class ContinuousClock {
public:
    // A running timer; destroying it before it fires cancels it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~ContinuousClock() = default;

    // Calls fire once, from the event loop, when duration has passed on this clock, unless
    // the returned timer is destroyed first. fire may destroy the timer.
    [[nodiscard]] virtual std::unique_ptr<Timer> start(std::chrono::milliseconds duration,
                                                      std::function<void()> fire) = 0;
};
