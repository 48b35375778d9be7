#pragma once

// The window as the frame loop sees it: a drawing size, a scale, a way to
// wait for input and a way to show a frame. The SDL window implements it;
// tests drive the loop with a scripted one.

#include "src/platform/ui/event.h"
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
    Exposed, // the window must be redrawn (uncovered, resized)
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Input;
    Event input;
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
};

} // namespace ui
