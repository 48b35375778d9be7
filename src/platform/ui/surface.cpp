/*
 * Turns a rectangle and a fill colour into a few Painter calls for shadows, cards, hairlines and
 * drag handles. The functions keep no state, so only the order of the calls decides what covers
 * what. Each hairline gets its colour from edge_on and so follows the fill it lies on.
 */
#include "src/platform/ui/surface.h"

#include "src/platform/ui/colors.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/theme.h"

namespace ui {

namespace surface {

Color edge_on(Color fill)
{
    return Colors::hairline_on(fill);
}

void shadow(Painter& painter, Rect rect, double radius, Theme const& theme, Elevation elevation)
{
    // A higher elevation keeps more of the theme's shadow alpha: half for Low, four fifths for
    // Raised, the full value for High.
    Color c = theme.colors.shadow;
    switch (elevation) {
    case Elevation::Low:
        painter.shadow(rect, radius, 6, 1, c.scaled_alpha(0.5f));
        break;
    case Elevation::Raised:
        painter.shadow(rect, radius, 16, 4, c.scaled_alpha(0.8f));
        break;
    case Elevation::High:
        painter.shadow(rect, radius, 28, 10, c);
        break;
    }
}

void card(Painter& painter, Rect rect, double radius, Color fill, Theme const& theme, Elevation elevation)
{
    // The shadow goes first so the fill covers the part under the card; the outline goes last so
    // the fill does not hide it.
    shadow(painter, rect, radius, theme, elevation);
    painter.fill_rounded(rect, radius, fill);
    soft_outline(painter, rect, radius, fill);
}

void soft_outline(Painter& painter, Rect rect, double radius, Color fill_beneath)
{
    painter.stroke_rounded(rect, radius, 1.0, edge_on(fill_beneath));
}

void separator(Painter& painter, double x0, double x1, double y, double spacing, Color fill_beneath)
{
    double a = x0 + spacing;
    double b = x1 - spacing;
    // With x0 = 0, x1 = 20 and spacing 10 both ends meet at 10 and nothing is drawn.
    if (b <= a)
        return;
    painter.fill_rect({ a, y, b, y + 1 }, edge_on(fill_beneath));
}

void floating_drag_grip(Painter& painter, Point center, Theme const& theme, Color fill_beneath)
{
    Color dot = theme.on_surface(fill_beneath).with_alpha(0.45f);
    for (int row = 0; row < 2; ++row) {
        for (int col = -2; col <= 2; ++col)
            painter.fill_circle({ center.x + col * 6.0, center.y + (row == 0 ? -2.5 : 2.5) }, 1.3, dot);
    }
}

} // namespace surface

namespace chrome::shell {

void panel_border(Painter& painter, Rect panel, Side side, Color panel_fill)
{
    // The hairline lies inside the panel: with x1 = 300 the right one runs from 299 to 300.
    Color c = surface::edge_on(panel_fill);
    switch (side) {
    case Side::Left:
        painter.fill_rect({ panel.x0, panel.y0, panel.x0 + 1, panel.y1 }, c);
        break;
    case Side::Right:
        painter.fill_rect({ panel.x1 - 1, panel.y0, panel.x1, panel.y1 }, c);
        break;
    case Side::Top:
        painter.fill_rect({ panel.x0, panel.y0, panel.x1, panel.y0 + 1 }, c);
        break;
    case Side::Bottom:
        painter.fill_rect({ panel.x0, panel.y1 - 1, panel.x1, panel.y1 }, c);
        break;
    }
}

} // namespace chrome::shell

} // namespace ui
