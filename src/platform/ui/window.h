#pragma once

// The window as the frame loop sees it: a drawing size, a scale, a way to
// wait for input and a way to show a frame. The SDL window implements it;
// tests drive the loop with a scripted one.
//
// Beside the application window, a window may offer one floating surface: a
// top-level surface of its own on the desktop, for a floating window the user
// took out of the application (floating_surface_host.h). Its rectangle, and
// the pointer positions of its input, are in the application window's drawing
// coordinates, so the application sees one space whichever surface the
// pointer is over. A window that cannot make one (no desktop, a scripted
// test) keeps the defaults, which open nothing.

#include "src/platform/ui/event.h"
#include "src/platform/ui/floating_surface.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/instant.h"

#include <functional>
#include <optional>
#include <vector>

namespace ui {

class Painter;

enum class WindowEventKind {
    Input,
    CloseRequested,
    Exposed,         // the window must be redrawn (uncovered, resized)
    FloatingSurface, // the desktop did something to the floating surface; see `surface`
};

// Where the window's drawing area is on the screen, for whoever reports
// element positions outside the window (assistive technology).
struct ScreenPlacement {
    Point origin;             // top-left of the drawing area, in screen coordinates
    Size size;                // of the drawing area, in screen coordinates
    double pixel_ratio = 1.0; // drawing pixels per screen coordinate
    bool active = true;       // the window has the keyboard
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Input;
    Event input;
    // Input and Exposed: they happened on the floating surface, not the
    // application window. Its pointer positions are already in the
    // application window's drawing coordinates.
    bool on_floating_surface = false;
    // FloatingSurface: named by the id the surface was opened with; Moved and
    // Resized carry the surface's new rectangle in the application window's
    // drawing coordinates. The desktop asking to close the surface is Closed;
    // the surface stays until the application lets it go.
    floating_surface::SurfaceEvent surface;
};

class Window {
public:
    virtual ~Window() = default;
    // Size of the drawing surface in pixels.
    virtual Size drawable_size() const = 0;
    // The scale factor the application should draw text and controls at.
    virtual float scale_factor() const = 0;
    // Waits for input up to `timeout` (forever when absent) and returns all
    // pending events; may return none when the timeout passes.
    virtual std::vector<WindowEvent> wait_events(std::optional<Duration> timeout) = 0;
    // Draws a frame with `draw` and shows it.
    virtual void present(std::function<void(Painter&)> const& draw) = 0;
    // Ends a wait_events in progress early; callable from any thread.
    virtual void wake() { }
    // Brings the window to the front, as when the user picked something of
    // the application's elsewhere on the desktop (a search result).
    virtual void raise() { }
    // Where text is being typed, so IME candidate windows appear beside it.
    virtual void set_text_input_area(Rect) { }

    // Opens the floating surface for `request`, borderless, titled and placed
    // as it asks, replacing one already open. False when this window cannot
    // make one; nothing is open then.
    virtual bool open_floating_surface(floating_surface::DetachRequest const&) { return false; }
    // Moves and resizes the open surface.
    virtual void place_floating_surface(Rect) { }
    // Size of the open surface's drawing area in pixels.
    virtual Size floating_surface_drawable_size() const { return {}; }
    // Draws a frame of the open surface with `draw` and shows it.
    virtual void present_floating_surface(std::function<void(Painter&)> const&) { }
    // Closes the open surface, if any. Its input still queued is dropped.
    virtual void close_floating_surface() { }

    // None where the window system does not tell (Wayland keeps positions
    // to itself; offscreen and scripted windows have none).
    virtual std::optional<ScreenPlacement> screen_placement() const { return std::nullopt; }
};

} // namespace ui
