#pragma once

// What an application offers the framework about its one floating window
// that may live in a desktop surface of its own (the call's compact panel).
// The framework asks for it through App::as_floating_surface_host; an
// application without such a window returns none there.
//
// Every frame, after the application drew its main window, the framework:
// - takes a pending DetachRequest and opens a borderless desktop surface for
//   it at the request's rectangle;
// - while floating_surface_rect() gives a rectangle, keeps the surface there
//   (the application moves it during a drag), draws it with
//   draw_floating_surface and routes pointer input on it to
//   handle_floating_surface_input, in the application window's coordinates;
// - once floating_surface_rect() gives none (the panel came back in), closes
//   the surface and reports Adopted.
// Where no desktop surface can be opened (no desktop; Wayland, which lets no
// client place its windows), the framework reports Adopted for the request
// at once, so the panel comes back into the application.
// Input on the surface that the desktop handles itself (closing it, moving
// it) comes back as SurfaceEvents named by the request's id (which is
// floating_surface_id() while that window lives). Closed leaves the surface
// open until floating_surface_rect() gives none; Moved and Resized carry the
// surface's rectangle, and the framework does not move it back unless
// floating_surface_rect() then says otherwise. The application window moving
// on the desktop moves the surface in the application's coordinates: that is
// reported as Moved too.
// Keyboard input while the surface has the focus goes nowhere: the floating
// window takes pointer input only.
//
// Threads: all operations run on the user-interface thread.

#include "src/platform/ui/event.h"
#include "src/platform/ui/floating_surface.h"
#include "src/platform/ui/geometry.h"

#include <optional>
#include <string>

namespace ui {

struct DrawContext;

class FloatingSurfaceHost {
public:
    virtual ~FloatingSurfaceHost() = default;

    // A surface the application wants opened, taken once.
    virtual std::optional<floating_surface::DetachRequest> take_detach_request() = 0;
    // The id the application's floating window goes by while it exists.
    virtual std::optional<std::string> floating_surface_id() const = 0;
    // While the window lives in a desktop surface: where that surface should
    // be, in the application window's coordinates. None otherwise.
    virtual std::optional<Rect> floating_surface_rect() const = 0;
    // Draws the window into its surface; the context's window rectangle is
    // the surface, at (0, 0).
    virtual void draw_floating_surface(DrawContext& context) = 0;
    // Pointer input on the surface (and, during a drag that began on it,
    // wherever the pointer goes), in the application window's coordinates.
    // A drag that began in the application window and carried the window
    // out may go on here once the surface is under the pointer, and end in
    // either place: both take the drag's moves and release alike.
    // True when it needs a new frame.
    virtual bool handle_floating_surface_input(Event const& event) = 0;
    // What the desktop did to the surface.
    virtual void handle_floating_surface_event(floating_surface::SurfaceEvent const& event) = 0;
    // A drag of the window is in progress: the framework keeps frames coming.
    virtual bool floating_drag_active() const = 0;
    // The window's rectangle while it is drawn inside the application.
    virtual std::optional<Rect> floating_attached_rect() const = 0;
};

} // namespace ui
