/*
 * Paints a button in one pass: style and state pick a fill and an ink, the rounded box goes down
 * first, and an icon or the label is centred on top. Nothing is remembered between calls, so the
 * caller passes the current state each time.
 */
#include "src/platform/ui/button.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <optional>

namespace ui {

// Only a whole label matches, so "+ Add" stays text.
static std::optional<Icon> icon_for_label(std::string const& label)
{
    if (label == "➤")
        return Icon::Send;
    if (label == "✕")
        return Icon::Close;
    if (label == "+" || label == "＋")
        return Icon::Plus;
    if (label == "☰")
        return Icon::Menu;
    return std::nullopt;
}

// A filled button lightens under the pointer and darkens while pressed.
static Color shaded_for(Color fill, ButtonState state)
{
    // A channel at 0.5 becomes 0.55 when hovered and 0.44 when pressed.
    if (state == ButtonState::Hovered)
        return fill.mix(Color::rgb(0xffffff), 0.1f);
    if (state == ButtonState::Pressed)
        return fill.mix(Color::rgb(0x000000), 0.12f);
    return fill;
}

void Button::paint(Painter& painter, TextRenderer& text, Theme const& theme, Rect rect, ButtonState state) const
{
    if (rect.is_empty())
        return;
    Colors const& c = theme.colors;
    Color fill;
    Color ink;
    switch (style) {
    case ButtonStyle::Primary:
        fill = shaded_for(c.accent, state);
        // The ink is picked against the shaded fill, so it follows hover and press too.
        ink = theme.on_surface(fill);
        break;
    case ButtonStyle::Destructive:
        fill = shaded_for(c.danger, state);
        ink = theme.on_surface(fill);
        break;
    case ButtonStyle::Disabled:
        // The state is ignored here, so a disabled button does not react to the pointer.
        fill = c.lift(0.35);
        ink = c.text_secondary.with_alpha(0.55f);
        break;
    case ButtonStyle::Secondary:
        fill = c.lift(state == ButtonState::Normal ? 0.45 : state == ButtonState::Hovered ? 0.72 : 0.9);
        ink = c.text_primary;
        break;
    case ButtonStyle::Ghost:
        fill = state == ButtonState::Normal ? Color { 0, 0, 0, 0 } : c.lift(state == ButtonState::Hovered ? 0.55 : 0.8);
        ink = state == ButtonState::Normal ? c.text_secondary : c.text_primary;
        break;
    }
    painter.fill_rounded(rect, radius, fill);
    if (style == ButtonStyle::Secondary)
        surface::soft_outline(painter, rect, radius, fill);

    if (auto icon = icon_for_label(label)) {
        double side = text_size * text.text_scale();
        Point m = rect.center();
        Rect box { m.x - side / 2, m.y - side / 2, m.x + side / 2, m.y + side / 2 };
        // The stroke is a ninth of the side but at least 1.5: a side of 13 would give about 1.44
        // and is raised.
        painter.icon(*icon, box, std::max(1.5, side / 9), ink);
        return;
    }
    FontWeight weight = FontWeight::Semibold;
    // The corner radius doubles as side padding: a width of 100 with radius 8 leaves 84 for the
    // label.
    std::string shown = text.ellipsize(label, text_size, weight, rect.width() - 2 * radius);
    Size size = text.measure_weighted(shown, text_size, weight);
    Point m = rect.center();
    text.draw_text_weighted(painter, shown, { m.x - size.width / 2, m.y - size.height / 2 }, text_size, weight, ink);
}

} // namespace ui
