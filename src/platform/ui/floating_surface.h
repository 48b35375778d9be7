#pragma once

// The records exchanged with the desktop about a floating window that lives
// in a surface of its own. The application asks for a surface when a drag
// carries its floating window out (`DetachRequest`); the framework creates
// it and then reports what happens to it (`SurfaceEvent`), naming the
// surface by the id the request gave. Rectangles are in the application
// window's coordinates, so a detached surface and the in-app panel share one
// space and a hand-off between them needs no conversion.

#include "src/platform/ui/geometry.h"

#include <optional>
#include <string>

namespace ui::floating_surface {

// Asks the framework for a desktop surface.
struct DetachRequest {
    std::string id;     // names the surface in its events, e.g. "chat-call:{channel}"
    std::string title;  // the desktop's title for the surface
    std::string app_id; // the desktop application the surface is grouped under
    std::string key;    // stable across runs, so the desktop can remember where it was put
    Rect rect;          // where the panel was when it left; its size is the surface's
};

enum class SurfaceEventKind {
    Reattach, // the surface asks to come back into the application
    Adopted,  // the surface is gone; the application owns the panel again
    Moved,    // the surface moved; carries its new rectangle
    Resized,  // the surface changed size; carries its new rectangle
    Closed,   // the user closed the surface
};

struct SurfaceEvent {
    std::string surface_id;
    SurfaceEventKind kind = SurfaceEventKind::Moved;
    Rect rect; // meaningful for Moved and Resized only
};

// Far beyond any desktop, yet small enough that sums and products of these
// values stay exact enough to lay out with.
inline constexpr double max_coordinate = 1'000'000;
inline constexpr double max_extent = 32'768;

// The rectangle a Moved or Resized event carries, when it is one a window can
// have: finite edges within ±max_coordinate and a width and height above 0
// and at most max_extent. Other kinds, and rectangles that fail these checks,
// give nothing: the events come from outside the process, and a bad
// rectangle must not become the window's placement.
std::optional<Rect> protocol_rect(SurfaceEvent const& event);

} // namespace ui::floating_surface
