#pragma once

// The "ts" carried by actions: whole seconds since the Unix epoch, read from
// the system clock when the action is built. A clock set before the epoch
// gives a fixed fallback that depends on who builds the action.

#include <cstdint>

namespace chat_actions {

enum class ActionBuilder : std::uint8_t {
    ResourceTree, // actions built for other software: 0
    Interface,    // the user interface and attachment import: 2026-06-26 12:40:00 UTC
};

inline constexpr std::int64_t interface_clock_fallback = 1782477600;

// `seconds_since_epoch` as the clock reads it (may be negative).
std::int64_t action_time(ActionBuilder builder, std::int64_t seconds_since_epoch);
// The same for the system clock now.
std::int64_t action_time_now(ActionBuilder builder);

} // namespace chat_actions
