#pragma once

// Sizes and colours that every view takes from one place. Sizes are in text
// units / drawing units before the scale factor; views multiply by `scale`
// where they want physical growth on dense displays.

#include "src/platform/ui/colors.h"

namespace ui {

class Theme {
public:
    static Theme dark(float scale = 1.0f);
    static Theme light(float scale = 1.0f);
    static Theme for_scheme(ColorScheme scheme, float scale = 1.0f);

    // The text colour that reads best on `fill`: the palette's primary text
    // when it contrasts enough, else white or near-black.
    Color on_surface(Color fill) const;

    Colors colors;
    float scale = 1.0f;

    // Spacing scale, smallest to largest.
    float s1 = 4;
    float s2 = 8;
    float s3 = 12;
    float s4 = 16;
    float s5 = 24;

    float chip_height = 28;
    float control_height = 36;
    float title_size = 16;
    float label_size = 12;
    float body_size = 14;
    float radius = 10;
};

} // namespace ui
