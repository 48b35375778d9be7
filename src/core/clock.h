#pragma once

#include <cstdint>
#include <ctime>

namespace core {

// Messages and edits are dated by the wall clock; a clock before the epoch
// dates them at the reference instant the day labels use.
inline std::int64_t now_seconds()
{
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    return now < 0 ? 1782477600 : now;
}

} // namespace core
