/*
 * Goes past SDL to the X server for a window's role, its id and the pointer. The functions that
 * take a window first ask SDL for its native handles and stop unless the subsystem is X11.
 * button_event instead reads a message already delivered, and matches it against the number that
 * id() returned, where 0 stands for no X11 window.
 */
#include "src/platform/ui/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ui::x11_window {

void set_role(SDL_Window* window, std::string const& role)
{
    SDL_SysWMinfo info;
    // SDL reads this version to know the struct layout the caller was built with, so it must be
    // set before SDL_GetWindowWMInfo.
    SDL_VERSION(&info.version);
    if (role.empty() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    Display* display = info.info.x11.display;
    Atom atom = XInternAtom(display, "WM_WINDOW_ROLE", False);
    // Format 8 makes the length a count of bytes; the terminating null is not sent.
    XChangeProperty(display, info.info.x11.window, atom, XA_STRING, 8, PropModeReplace,
        reinterpret_cast<unsigned char const*>(role.data()), static_cast<int>(role.size()));
}

std::optional<ScreenPointer> screen_pointer(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &x, &y, &wx, &wy, &mask))
        return std::nullopt; // on another screen of the display
    // The mask also carries modifier keys such as Shift, so only the button bits may decide
    // `pressed`.
    unsigned buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    return ScreenPointer { x, y, (mask & buttons) != 0 };
}

unsigned long id(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

std::optional<ScreenPointer> button_event(SDL_SysWMmsg const* message, unsigned long id)
{
    if (!message || message->subsystem != SDL_SYSWM_X11 || id == 0)
        return std::nullopt;
    XEvent const& e = message->msg.x11.event;
    if ((e.type != ButtonPress && e.type != ButtonRelease) || e.xbutton.window != id)
        return std::nullopt;
    // Root coordinates match those screen_pointer returns. A release gives false even while
    // another button is still held.
    return ScreenPointer { e.xbutton.x_root, e.xbutton.y_root, e.type == ButtonPress };
}

} // namespace ui::x11_window
