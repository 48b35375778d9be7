#pragma once

// Contrast helpers following the WCAG 2 definitions, used to pick readable
// text colours and to check palettes in tests.

#include "src/platform/ui/color.h"

namespace ui::a11y {

// Relative luminance of the colour's RGB (alpha ignored), in [0, 1].
double relative_luminance(Color c);
// Contrast ratio between two opaque colours, in [1, 21]; order does not matter.
double contrast_ratio(Color a, Color b);

} // namespace ui::a11y
