#pragma once

#include "platform/ContinuousClock.h"

// ContinuousClock on CLOCK_BOOTTIME: a timerfd per timer, watched by a QSocketNotifier,
// so that a suspend of the computer counts as time passed. Where the kernel refuses a
// timerfd, a coarse QTimer (which stops during a suspend) stands in.
class BoottimeClock final : public ContinuousClock {
public:
    std::unique_ptr<Timer> start(std::chrono::milliseconds duration,
                                 std::function<void()> fire) override;
};
