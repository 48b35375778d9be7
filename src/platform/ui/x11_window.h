#pragma once

// What SDL does not say to an X11 window manager about a window. Each call
// does nothing on other window systems.

#include <optional>
#include <string>

struct SDL_SysWMmsg;
struct SDL_Window;

namespace ui::x11_window {

// Names the window's role (WM_WINDOW_ROLE) among the application's windows,
// so that a window manager that remembers placements across runs puts it back
// where the user had it. Before the window is shown, for the manager to see it.
void set_role(SDL_Window* window, std::string const& role);

struct ScreenPointer {
    int x = 0; // from the screen's origin, in SDL's window coordinates
    int y = 0;
    bool pressed = false; // a button is down (for a button event: it went down)
};

// Where the pointer is now, asked of the display server, not cached; none
// where the window system keeps that from clients.
std::optional<ScreenPointer> screen_pointer(SDL_Window* window);

// The window's id on the X server; 0 on other window systems.
unsigned long id(SDL_Window* window);

// Where on the screen a button went down or up, when `message` is the
// server's report of that in window `id`; none for other messages.
std::optional<ScreenPointer> button_event(SDL_SysWMmsg const* message, unsigned long id);

} // namespace ui::x11_window
