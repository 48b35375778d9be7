#pragma once

// The colour roles of a palette. Views ask for colours by role, never by
// value, so the dark and light palettes stay interchangeable.

#include "src/platform/ui/color.h"

namespace ui {

enum class ColorScheme {
    Dark,
    Light,
};

struct Colors {
    ColorScheme scheme = ColorScheme::Dark;

    Color accent;
    Color accent_text;   // text on an accent tint
    Color selected_text; // selected channel glyph, reply counts, newest history entry
    Color text_primary;
    Color text_secondary;
    Color danger;
    Color success;
    Color warning;
    Color offline;
    Color rail;         // workspace rail fill
    Color panel;        // sidebar and right-flap fill
    Color input;        // composer and edit box fill
    Color focus;        // focus outline
    Color scrim;        // behind overlays; drawn with extra alpha by the caller
    Color surface;      // the window background everything else lifts from
    Color lift_towards; // the colour lifted fills move towards
    Color shadow;

    // A fill lifted above `surface` by `amount` in [0, 1]; views use 0.35 for
    // quiet hovers up to 0.72 for chips and pills.
    Color lift(double amount) const;
    // The hairline colour for an edge drawn on top of `fill`: a faint line of
    // the opposite lightness, so it shows on any surface of either palette.
    static Color hairline_on(Color fill);
};

} // namespace ui
