#pragma once

#include <chrono>

namespace ui {

// Monotonic time for animations and delays; callers pass it in so tests can
// step time exactly.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

inline double seconds_between(Instant from, Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace ui
