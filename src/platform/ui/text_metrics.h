#pragma once

// Line geometry that views use to stack lines of text without shaping them.

namespace ui::text_metrics {

// The advance from one line of text to the next at `size` (text units, before
// the text scale): the size with the interface font's natural leading,
// rounded to whole pixels so stacked lines stay on the pixel grid.
double line_height_px(double size);

} // namespace ui::text_metrics
