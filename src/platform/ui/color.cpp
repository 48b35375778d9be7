/*
 * Blends straight-alpha colours channel by channel; mix clamps t, so the result never overshoots
 * either of its two colours.
 */
#include "src/platform/ui/color.h"

#include <algorithm>

namespace ui {

Color Color::mix(Color other, float t) const
{
    t = std::clamp(t, 0.0f, 1.0f);
    return { r + (other.r - r) * t, g + (other.g - g) * t, b + (other.b - b) * t, a + (other.a - a) * t };
}

Color Color::over(Color below) const
{
    return { r * a + below.r * (1 - a), g * a + below.g * (1 - a), b * a + below.b * (1 - a), 1.0f };
}

} // namespace ui
