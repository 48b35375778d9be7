#pragma once

// Painters for the layered surfaces every view is built from: cards, soft
// shadows, hairline edges and separators. They take colours from the theme so
// both palettes look right.

#include "src/platform/ui/color.h"
#include "src/platform/ui/geometry.h"

namespace ui {

class Painter;
class Theme;

namespace surface {

enum class Elevation {
    Low,    // resting cards
    Raised, // popovers, menus
    High,   // floating windows, dialogs
};

// The edge colour for a hairline drawn over `fill`.
Color edge_on(Color fill);

void shadow(Painter& painter, Rect rect, double radius, Theme const& theme, Elevation elevation);
// A filled rounded card with a hairline edge and a soft shadow under it.
void card(Painter& painter, Rect rect, double radius, Color fill, Theme const& theme, Elevation elevation);
// A one-pixel outline in the edge colour of `fill_beneath`.
void soft_outline(Painter& painter, Rect rect, double radius, Color fill_beneath);
// A horizontal hairline from x0 + spacing to x1 - spacing at y.
void separator(Painter& painter, double x0, double x1, double y, double spacing, Color fill_beneath);
// A small pill of two dot rows centred at `center`: the handle of a draggable
// floating surface.
void floating_drag_grip(Painter& painter, Point center, Theme const& theme, Color fill_beneath);

} // namespace surface

namespace chrome::shell {

enum class Side {
    Left,
    Right,
    Top,
    Bottom,
};

// The hairline where a panel meets its neighbour, on the panel's `side`.
void panel_border(Painter& painter, Rect panel, Side side, Color panel_fill);

} // namespace chrome::shell

} // namespace ui
