#include "src/platform/ui/x11_clipboard.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <climits>

namespace ui::x11_clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// A clipboard owner that does not answer within this is treated as empty,
// so that a paste never hangs the window.
constexpr auto answer_time = std::chrono::milliseconds(1500);

struct PropertyOf {
    Window window;
    Atom property;
};

Bool is_new_value(Display*, XEvent* event, XPointer arg)
{
    auto const* want = reinterpret_cast<PropertyOf const*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == want->window
        && event->xproperty.atom == want->property && event->xproperty.state == PropertyNewValue;
}

Bool is_selection_notify(Display*, XEvent* event, XPointer arg)
{
    auto const* want = reinterpret_cast<PropertyOf const*>(arg);
    return event->type == SelectionNotify && event->xselection.requestor == want->window;
}

// Waits for an event that `match` accepts, leaving every other event queued
// for SDL.
bool wait_for(Display* display, Bool (*match)(Display*, XEvent*, XPointer), PropertyOf const& want, XEvent& out)
{
    auto deadline = Clock::now() + answer_time;
    for (;;) {
        if (XCheckIfEvent(display, &out, match, reinterpret_cast<XPointer>(const_cast<PropertyOf*>(&want))))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

// Reads and deletes the property: its bytes, and its type.
bool take_property(Display* display, Window window, Atom property, std::vector<std::uint8_t>& bytes, Atom& type,
    std::size_t limit)
{
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items,
            &after, &data)
        != Success)
        return false;
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::size_t size = static_cast<std::size_t>(items) * unit;
    bool fits = bytes.size() + size <= limit;
    if (data && fits && format == 8)
        bytes.insert(bytes.end(), data, data + size);
    if (data)
        XFree(data);
    return fits;
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_png(SDL_Window* sdl_window, std::size_t limit)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    Display* display = info.info.x11.display;
    Window window = info.info.x11.window;
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom png = XInternAtom(display, "image/png", False);
    Atom incr = XInternAtom(display, "INCR", False);
    Atom property = XInternAtom(display, "VUMA_CLIPBOARD_IMAGE", False);
    Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None || owner == window)
        return std::nullopt; // empty, or text this window copied itself

    // Large transfers come in pieces announced by property changes.
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);

    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, png, property, window, CurrentTime);
    XFlush(display);
    PropertyOf want { window, property };
    XEvent event;
    if (!wait_for(display, is_selection_notify, want, event) || event.xselection.property == None)
        return std::nullopt;

    std::vector<std::uint8_t> bytes;
    Atom type = None;
    if (!take_property(display, window, property, bytes, type, limit))
        return std::nullopt;
    if (type == incr) {
        // Deleting the property asked for the first piece; an empty piece ends.
        bytes.clear();
        XFlush(display);
        for (;;) {
            if (!wait_for(display, is_new_value, want, event))
                return std::nullopt;
            std::size_t before = bytes.size();
            if (!take_property(display, window, property, bytes, type, limit))
                return std::nullopt;
            XFlush(display);
            // The notice of the INCR announcement itself may still be
            // queued; by now that property is gone and reads as no type.
            if (type == None)
                continue;
            if (bytes.size() == before)
                break;
        }
    } else if (type != png) {
        return std::nullopt;
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

} // namespace ui::x11_clipboard
