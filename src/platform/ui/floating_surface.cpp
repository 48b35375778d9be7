/*
 * Screens the rectangles that arrive with surface events and hands on only those of a Moved or
 * Resized event whose edges and size are usable.
 */
#include "src/platform/ui/floating_surface.h"

#include <cmath>

namespace ui::floating_surface {

namespace {

bool coordinate_ok(double v)
{
    return std::isfinite(v) && std::abs(v) <= max_coordinate;
}

bool extent_ok(double v)
{
    return v > 0 && v <= max_extent;
}

} // namespace

std::optional<Rect> protocol_rect(SurfaceEvent const& event)
{
    if (event.kind != SurfaceEventKind::Moved && event.kind != SurfaceEventKind::Resized)
        return std::nullopt;
    Rect r = event.rect;
    if (!coordinate_ok(r.x0) || !coordinate_ok(r.y0) || !coordinate_ok(r.x1) || !coordinate_ok(r.y1))
        return std::nullopt;
    // Edges that pass on their own can still be reversed or 2,000,000 apart.
    if (!extent_ok(r.width()) || !extent_ok(r.height()))
        return std::nullopt;
    return r;
}

} // namespace ui::floating_surface
