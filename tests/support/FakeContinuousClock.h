#pragma once

#include "platform/ContinuousClock.h"

#include <QList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

// A ContinuousClock whose time passes only when the test calls advance(): the timers due
// by then fire in the order of their deadlines, each at its own moment.
class FakeContinuousClock : public ContinuousClock {
public:
    std::unique_ptr<Timer> start(std::chrono::milliseconds duration,
                                 std::function<void()> fire) override
    {
        // Ids start at 1 and only grow, so a destroyed FakeTimer removes its own entry and never
        // another one.
        const quint64 id = ++m_state->lastId;
        m_state->pending.append({m_state->now + duration, id, std::move(fire)});
        return std::make_unique<FakeTimer>(m_state, id);
    }

    void advance(std::chrono::milliseconds step)
    {
        const auto target = m_state->now + step;
        // The list is searched again after every callback because a callback may start or destroy
        // timers. At now 0, advance(100) fires a timer due at 50; if that callback starts a 30 ms
        // timer, its deadline of 80 also fires in this same call.
        for (;;) {
            auto& pending = m_state->pending;
            // min_element returns the first of equal deadlines, so ties fire in the order they
            // were started.
            const auto next = std::min_element(pending.begin(), pending.end(),
                                               [](const Pending& a, const Pending& b) {
                                                   return a.deadline < b.deadline;
                                               });
            if (next == pending.end() || next->deadline > target)
                break;
            m_state->now = next->deadline;
            // The callback is moved out and erased before it runs because it may append to
            // pending, which can invalidate next.
            auto fire = std::move(next->fire);
            pending.erase(next);
            fire();
        }
        // Time ends at target even when no timer was due.
        m_state->now = target;
    }

    // Timers started and neither fired nor destroyed.
    qsizetype pendingCount() const { return m_state->pending.size(); }
    std::chrono::milliseconds now() const { return m_state->now; }

private:
    struct Pending {
        std::chrono::milliseconds deadline;
        quint64 id;
        std::function<void()> fire;
    };

    struct State {
        std::chrono::milliseconds now{0};
        quint64 lastId = 0;
        QList<Pending> pending;
    };

    class FakeTimer : public Timer {
    public:
        FakeTimer(std::weak_ptr<State> state, quint64 id)
            : m_state(std::move(state))
            , m_id(id)
        {
        }

        ~FakeTimer() override
        {
            // The lock fails once the clock is gone, so a timer that outlives it does nothing; an
            // id that already fired matches no entry.
            if (const auto state = m_state.lock())
                state->pending.removeIf([this](const Pending& p) { return p.id == m_id; });
        }

    private:
        std::weak_ptr<State> m_state;
        quint64 m_id;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
