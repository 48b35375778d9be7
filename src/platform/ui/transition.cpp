/*
 * Eases a value towards its target, computing it from the start time on demand instead of storing
 * each step.
 */
#include "src/platform/ui/transition.h"

#include <algorithm>

namespace ui {

Transition::Transition(double duration_seconds, double initial)
    : m_duration(std::max(duration_seconds, 0.0))
    , m_from(std::clamp(initial, 0.0, 1.0))
    , m_target(m_from)
{
}

void Transition::set_target(double target, Instant now)
{
    target = std::clamp(target, 0.0, 1.0);
    // Repeating the current target leaves a running animation undisturbed.
    if (target == m_target)
        return;
    // Must be read before the target and start change, or the value would jump.
    m_from = value(now);
    m_target = target;
    m_start = now;
}

void Transition::snap_to(double value)
{
    m_from = m_target = std::clamp(value, 0.0, 1.0);
    m_start = {};
}

double Transition::value(Instant now) const
{
    if (m_from == m_target || m_duration <= 0)
        return m_target;
    double t = std::clamp(seconds_between(m_start, now) / m_duration, 0.0, 1.0);
    // Cubic ease-out: halfway through the time, 1 - 0.125 gives 0.875 of the distance.
    double eased = 1 - (1 - t) * (1 - t) * (1 - t);
    return m_from + (m_target - m_from) * eased;
}

bool Transition::is_animating(Instant now) const
{
    return m_from != m_target && m_duration > 0 && seconds_between(m_start, now) < m_duration;
}

} // namespace ui
