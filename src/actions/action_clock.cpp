/*
 * Yields a non-negative timestamp for an action: one function reads the clock, the other picks the
 * fallback.
 */
#include "src/actions/action_clock.h"

#include <chrono>

namespace chat_actions {

std::int64_t action_time(ActionBuilder builder, std::int64_t seconds_since_epoch)
{
    if (seconds_since_epoch >= 0)
        return seconds_since_epoch;
    return builder == ActionBuilder::Interface ? interface_clock_fallback : 0;
}

std::int64_t action_time_now(ActionBuilder builder)
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The cast truncates toward zero, so half a second before the epoch gives 0.
    return action_time(builder, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

} // namespace chat_actions
