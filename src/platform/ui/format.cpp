/*
 * Turns a byte count into a short text, dividing by 1024 until the value suits its unit or the
 * units run out.
 */
#include "src/platform/ui/format.h"

#include <array>
#include <cstdio>

namespace ui::format {

std::string bytes(std::uint64_t count)
{
    if (count < 1024)
        return std::to_string(count) + " B";
    static constexpr std::array<char const*, 5> units = { "KB", "MB", "GB", "TB", "PB" };
    double value = static_cast<double>(count) / 1024.0;
    std::size_t unit = 0;
    // Move up a unit before rounding would print "1024".
    while (value >= 1023.95 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    // From 9.95 on, one decimal would round to "10.0", so 9.96 prints as "10".
    if (value < 9.95)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, units[unit]);
    return buffer;
}

} // namespace ui::format
