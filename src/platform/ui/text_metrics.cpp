#include "src/platform/ui/text_metrics.h"

#include <cmath>

namespace ui::text_metrics {

double line_height_px(double size)
{
    if (size <= 0)
        return 0;
    // Inter's ascent plus descent is 1.21 em; a little air on top reads calmer.
    return std::ceil(size * 1.3);
}

} // namespace ui::text_metrics
