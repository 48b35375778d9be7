#include "src/platform/ui/colors.h"

#include "src/platform/ui/a11y.h"

#include <algorithm>

namespace ui {

Color Colors::lift(double amount) const
{
    // The full amount moves a fifth of the way: lifted fills are meant to be
    // quiet layers, not new colours.
    float t = static_cast<float>(std::clamp(amount, 0.0, 1.0) * 0.2);
    Color c = surface.mix(lift_towards, t);
    c.a = 1.0f;
    return c;
}

Color Colors::hairline_on(Color fill)
{
    bool dark_fill = a11y::relative_luminance(fill) < 0.3;
    Color line = dark_fill ? Color::rgba(0xffffff, 0.10f) : Color::rgba(0x000000, 0.12f);
    return line.over(fill.with_alpha(1.0f));
}

} // namespace ui
