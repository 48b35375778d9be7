/*
 * Undoes the sRGB curve of each channel, weights the results into a luminance and compares two
 * colours by it.
 */
#include "src/platform/ui/a11y.h"

#include <algorithm>
#include <cmath>

namespace ui::a11y {

static double linear_channel(float c)
{
    double v = std::clamp<double>(c, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double relative_luminance(Color c)
{
    return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

double contrast_ratio(Color a, Color b)
{
    double la = relative_luminance(a);
    double lb = relative_luminance(b);
    // The lighter colour goes on top, so the ratio is at least 1; white on black gives 1.05 / 0.05
    // = 21.
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

} // namespace ui::a11y
