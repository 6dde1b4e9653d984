#pragma once

#include <QEasingCurve>

#include <cmath>
#include <numbers>

// The screens' spring animations (critically damped: no overshoot) as easing curves for Qt's
// animations. A spring of response r follows 1 - (1 + ωt)·e^(-ωt) with ω = 2π / r; it is
// played over the time it takes to settle, and scaled to end exactly at 1.
namespace SpringCurve {

// The time a spring of that response takes to settle, in milliseconds.
constexpr int duration(int responseMilliseconds)
{
    return responseMilliseconds * 148 / 100;
}

// The position of the spring at progress (0 to 1) of its duration.
template <int responseMilliseconds>
qreal position(qreal progress)
{
    const qreal omega = 2 * std::numbers::pi / (responseMilliseconds / 1000.0);
    const qreal end = duration(responseMilliseconds) / 1000.0;
    const auto at = [omega](qreal t) { return 1 - (1 + omega * t) * std::exp(-omega * t); };
    return at(progress * end) / at(end);
}

// The easing curve of a spring of that response, to play over duration(response).
template <int responseMilliseconds>
QEasingCurve curve()
{
    QEasingCurve easing;
    easing.setCustomType(&position<responseMilliseconds>);
    return easing;
}

} // namespace SpringCurve
