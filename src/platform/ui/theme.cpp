/*
 * Builds the dark and light palettes and picks readable text for a given fill. Both factories fill
 * in colours and store the scale, leaving spacing and control sizes at the class defaults, so
 * switching scheme does not move the layout.
 */
#include "src/platform/ui/theme.h"

#include "src/platform/ui/a11y.h"

namespace ui {

Theme Theme::dark(float scale)
{
    Theme t;
    // Only stored: the size fields stay unscaled, and multiplying them here as well would scale
    // them twice in views that apply it.
    t.scale = scale;
    Colors& c = t.colors;
    c.scheme = ColorScheme::Dark;
    c.accent = Color::rgb(0x6e7bf2);
    c.accent_text = Color::rgb(0xc9cefd);
    c.selected_text = Color::rgb(0xaab3ff);
    c.text_primary = Color::rgb(0xe8e9ee);
    c.text_secondary = Color::rgb(0xa6a9b7);
    c.danger = Color::rgb(0xf0616d);
    c.success = Color::rgb(0x3fcf8e);
    c.warning = Color::rgb(0xf2b84b);
    c.offline = Color::rgb(0x6b6e7b);
    c.rail = Color::rgb(0x111216);
    c.panel = Color::rgb(0x17181d);
    c.input = Color::rgb(0x25262e);
    c.focus = Color::rgb(0x8d97ff);
    c.scrim = Color::rgba(0x050507, 0.6f);
    c.surface = Color::rgb(0x1c1d23);
    // Opposite in direction to the light palette, which lifts towards a dark tone.
    c.lift_towards = Color::rgb(0xffffff);
    c.shadow = Color::rgba(0x000000, 0.45f);
    return t;
}

Theme Theme::light(float scale)
{
    Theme t;
    t.scale = scale;
    Colors& c = t.colors;
    c.scheme = ColorScheme::Light;
    c.accent = Color::rgb(0x4f5bd5);
    c.accent_text = Color::rgb(0x2f3a9e);
    c.selected_text = Color::rgb(0x3b46c4);
    c.text_primary = Color::rgb(0x1d1e24);
    c.text_secondary = Color::rgb(0x535663);
    c.danger = Color::rgb(0xd2343f);
    c.success = Color::rgb(0x1f9d63);
    c.warning = Color::rgb(0xb57900);
    c.offline = Color::rgb(0x9a9ca6);
    c.rail = Color::rgb(0xe6e7ec);
    c.panel = Color::rgb(0xf3f4f7);
    c.input = Color::rgb(0xffffff);
    c.focus = Color::rgb(0x4f5bd5);
    c.scrim = Color::rgba(0x10121a, 0.35f);
    c.surface = Color::rgb(0xfbfbfd);
    c.lift_towards = Color::rgb(0x2a2d3a);
    c.shadow = Color::rgba(0x1a1c28, 0.18f);
    return t;
}

Theme Theme::for_scheme(ColorScheme scheme, float scale)
{
    // Any scheme other than Dark gets the light palette.
    return scheme == ColorScheme::Dark ? dark(scale) : light(scale);
}

Color Theme::on_surface(Color fill) const
{
    // Contrast is judged as if the fill were solid; what shows through a translucent fill is not
    // considered.
    Color opaque = fill.with_alpha(1.0f);
    if (a11y::contrast_ratio(colors.text_primary, opaque) >= 4.5)
        return colors.text_primary;
    Color white = Color::rgb(0xffffff);
    Color ink = Color::rgb(0x14151a);
    // On a white fill the dark palette's pale primary text falls short of 4.5, and ink then beats
    // white. A tie goes to white.
    return a11y::contrast_ratio(white, opaque) >= a11y::contrast_ratio(ink, opaque) ? white : ink;
}

} // namespace ui
