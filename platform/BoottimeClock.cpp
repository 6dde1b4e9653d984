#include "platform/BoottimeClock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

// One armed timerfd. The notifier is made before the callback can run and goes before the
// descriptor is closed.
class BoottimeTimer final : public ContinuousClock::Timer {
public:
    BoottimeTimer(int fd, std::function<void()> fire)
        : m_fd(fd)
        , m_notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read))
        , m_fire(std::move(fire))
    {
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { expired(); });
    }

    ~BoottimeTimer() override
    {
        m_notifier.reset();
        ::close(m_fd);
    }

private:
    void expired()
    {
        std::uint64_t expirations = 0;
        if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
            return; // nothing to read yet: the descriptor woke without expiring
        m_notifier->setEnabled(false);
        // The callback may destroy this timer: nothing of it is touched afterwards.
        const auto fire = std::move(m_fire);
        if (fire)
            fire();
    }

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_fire;
};

class FallbackTimer final : public ContinuousClock::Timer {
public:
    FallbackTimer(std::chrono::milliseconds duration, std::function<void()> fire)
        : m_fire(std::move(fire))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const auto fire = std::move(m_fire);
            if (fire)
                fire();
        });
        m_timer.start(duration);
    }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

std::unique_ptr<ContinuousClock::Timer> BoottimeClock::start(std::chrono::milliseconds duration,
                                                             std::function<void()> fire)
{
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return std::make_unique<FallbackTimer>(duration, std::move(fire));

    // A zero it_value would disarm the timer: the shortest wait is one nanosecond.
    const auto nanoseconds = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), 1);
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    if (::timerfd_settime(fd, 0, &expiry, nullptr) != 0) {
        ::close(fd);
        return std::make_unique<FallbackTimer>(duration, std::move(fire));
    }
    return std::make_unique<BoottimeTimer>(fd, std::move(fire));
}
