#pragma once

// A value that animates between 0 and 1 towards a target with an ease-out
// curve. Callers pass the current instant, so frames and tests step time.

#include "src/platform/ui/instant.h"

namespace ui {

class Transition {
public:
    explicit Transition(double duration_seconds = 0.18, double initial = 0.0);

    // Starts moving from the current value towards `target` (clamped to [0, 1]).
    void set_target(double target, Instant now);
    // Jumps to `value` and stops: for staged pictures and initial states.
    void snap_to(double value);

    double target() const { return m_target; }
    double value(Instant now) const;
    bool is_animating(Instant now) const;

private:
    double m_duration;
    double m_from;
    double m_target;
    Instant m_start {};
};

} // namespace ui
