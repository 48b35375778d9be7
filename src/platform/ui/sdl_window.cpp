#include "src/platform/ui/sdl_window.h"

#include "src/platform/ui/clipboard.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/x11_clipboard.h"
#include "src/platform/ui/x11_window.h"

#include <SDL.h>
#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string_view>

namespace ui {

class SdlClipboard final : public clipboard::Backend {
public:
    explicit SdlClipboard(SDL_Window* window)
        : m_window(window)
    {
    }
    std::string text() override
    {
        char* t = SDL_GetClipboardText();
        std::string out = t ? t : "";
        SDL_free(t);
        return out;
    }
    void set_text(std::string const& text) override { SDL_SetClipboardText(text.c_str()); }
    std::optional<std::vector<std::uint8_t>> image_png() override
    {
        return x11_clipboard::read_png(m_window, clipboard::max_image_bytes);
    }

private:
    SDL_Window* m_window;
};

namespace {

// A scale chosen by the user wins over what the display reports; SDL
// reports nothing useful under X11, so this is how dense X11 screens get
// crisp, large-enough text.
std::optional<float> scale_from_environment()
{
    char const* value = std::getenv("VUMA_UI_SCALE");
    if (!value || !*value)
        return std::nullopt;
    char* end = nullptr;
    float scale = std::strtof(value, &end);
    if (end == value || *end != '\0' || !(scale >= 0.5f && scale <= 4.0f))
        return std::nullopt;
    return scale;
}

Key key_from_sdl(SDL_Keycode code)
{
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Key::Enter;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_END:
        return Key::End;
    case SDLK_PAGEUP:
        return Key::PageUp;
    case SDLK_PAGEDOWN:
        return Key::PageDown;
    case SDLK_SPACE:
        return Key::Space;
    case SDLK_APPLICATION:
    case SDLK_MENU:
        return Key::Menu;
    case SDLK_F10:
        return Key::F10;
    default:
        return code > 32 && code < 127 ? Key::Character : Key::Unknown;
    }
}

Modifiers modifiers_from_sdl(Uint16 mod)
{
    Modifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.super = (mod & KMOD_GUI) != 0;
    return m;
}

PointerButton button_from_sdl(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return PointerButton::Primary;
    case SDL_BUTTON_RIGHT:
        return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE:
        return PointerButton::Middle;
    default:
        return PointerButton::None;
    }
}

// A wheel turn over `at`, in lines, with the direction the user set undone.
Event wheel_from_sdl(SDL_MouseWheelEvent const& wheel, Point at)
{
    Event ev;
    ev.kind = EventKind::Wheel;
    ev.position = at;
    double flip = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
    ev.wheel_dx = flip * wheel.preciseX;
    ev.wheel_dy = flip * wheel.preciseY;
    ev.wheel_unit = WheelUnit::Lines;
    ev.modifiers = modifiers_from_sdl(static_cast<Uint16>(SDL_GetModState()));
    return ev;
}

// The window an event belongs to; 0 for events of no window.
Uint32 window_of(SDL_Event const& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        return e.window.windowID;
    case SDL_MOUSEMOTION:
        return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return e.button.windowID;
    case SDL_MOUSEWHEEL:
        return e.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return e.key.windowID;
    case SDL_TEXTINPUT:
        return e.text.windowID;
    case SDL_TEXTEDITING:
        return e.edit.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        return e.drop.windowID;
    default:
        return 0;
    }
}

// Positions or sizes the surface was given by us and that the window system
// may still report back. A report that matches one is ours, not the
// desktop's; the few kept cover the reports a fast drag leaves in flight.
class Asked {
public:
    void add(int a, int b)
    {
        if (m_values.size() == capacity)
            m_values.pop_front();
        m_values.push_back({ a, b });
    }
    // Forgets the match and everything asked before it: reports come in order.
    bool take(int a, int b)
    {
        for (auto it = m_values.begin(); it != m_values.end(); ++it) {
            if (it->x == a && it->y == b) {
                m_values.erase(m_values.begin(), it + 1);
                return true;
            }
        }
        return false;
    }
    void clear() { m_values.clear(); }

private:
    static constexpr std::size_t capacity = 8;
    std::deque<SDL_Point> m_values;
};

} // namespace

// The floating surface's own window and what is known of its place.
struct SdlWindow::Surface {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    StreamedFrame frame;
    Uint32 window_id = 0;
    std::string id; // the request's, naming the surface in its events
    // Where the surface is in the application window's drawing coordinates,
    // and where the application window was on the desktop when that was so:
    // when the application window moves, the surface stays put on the
    // desktop, so its rectangle relative to the application changes.
    Rect rect;
    SDL_Point main_position {};
    Asked positions;
    Asked sizes;
    bool held = false; // a button went down on the surface and may not be up yet
    // Its id on the X server, which says where on the screen each button
    // event happened (see filter_event); 0 elsewhere.
    unsigned long x11_id = 0;
    std::optional<SDL_Point> button_screen; // the server's last report, for SDL's event that follows it
    // For each button and wheel event of the surface in SDL's queue, in
    // order: where on the screen it happened, when the server said.
    std::deque<std::optional<SDL_Point>> button_screens;
    SDL_Point pointer {}; // on the screen, as last reported

    ~Surface()
    {
        frame.release();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
    }
};

base::Result<std::unique_ptr<SdlWindow>, std::string> SdlWindow::create(WindowOptions const& options)
{
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    char const* x11 = std::getenv("DISPLAY");
    bool has_wayland = wayland && *wayland;
    bool has_x11 = x11 && *x11;
    if (!has_wayland && !has_x11)
        return base::unexpected(
            std::string("no display: set WAYLAND_DISPLAY or DISPLAY to run the window (screenshots work without one)"));
    // SDL picks X11 first unless told otherwise; a Wayland session deserves
    // the native path, with X11 as the fallback.
    if (has_wayland && !std::getenv("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, has_x11 ? "wayland,x11" : "wayland");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return base::unexpected(std::string("cannot open the display: ") + SDL_GetError());

    std::unique_ptr<SdlWindow> window(new SdlWindow());
    // Before the window exists: setting a filter drops the events queued.
    SDL_SetEventFilter(&SdlWindow::filter_event, window.get());
    window->m_high_dpi = options.high_dpi;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (options.resizing == WindowResizing::Resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (options.high_dpi)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (options.borderless)
        flags |= SDL_WINDOW_BORDERLESS;
    int w = std::max(1, static_cast<int>(options.size.width));
    int h = std::max(1, static_cast<int>(options.size.height));
    window->m_window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
        flags);
    if (!window->m_window)
        return base::unexpected(std::string("cannot create a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window->m_window, 360, 320);
    window->m_renderer = SDL_CreateRenderer(window->m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!window->m_renderer)
        window->m_renderer = SDL_CreateRenderer(window->m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!window->m_renderer)
        return base::unexpected(std::string("cannot draw into the window: ") + SDL_GetError());
    window->update_scale();
    window->m_clipboard = std::make_unique<SdlClipboard>(window->m_window);
    clipboard::install(window->m_clipboard.get());
    SDL_StartTextInput();
    SDL_ShowWindow(window->m_window);
    return window;
}

SdlWindow::~SdlWindow()
{
    clipboard::install(nullptr);
    SDL_SetEventFilter(nullptr, nullptr);
    close_floating_surface();
    m_frame.release();
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    if (m_window)
        SDL_DestroyWindow(m_window);
    SDL_Quit();
}

void SdlWindow::update_scale()
{
    int ww = 1, wh = 1, dw = 1, dh = 1;
    SDL_GetWindowSize(m_window, &ww, &wh);
    if (SDL_GetRendererOutputSize(m_renderer, &dw, &dh) != 0) {
        dw = ww;
        dh = wh;
    }
    m_pixel_ratio = ww > 0 ? static_cast<double>(dw) / ww : 1.0;
    if (auto chosen = scale_from_environment()) {
        m_scale = *chosen;
        return;
    }
    if (m_pixel_ratio > 1.01) {
        m_scale = static_cast<float>(m_pixel_ratio);
        return;
    }
    float ddpi = 0;
    int display = SDL_GetWindowDisplayIndex(m_window);
    if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi > 120) {
        // Quarter steps: fractional scales beyond that only blur.
        m_scale = std::clamp(std::round(ddpi / 96.0f * 4) / 4, 1.0f, 4.0f);
        return;
    }
    m_scale = 1.0f;
}

Size SdlWindow::drawable_size() const
{
    int dw = 1, dh = 1;
    if (SDL_GetRendererOutputSize(m_renderer, &dw, &dh) != 0)
        SDL_GetWindowSize(m_window, &dw, &dh);
    return { static_cast<double>(dw), static_cast<double>(dh) };
}

void SdlWindow::translate(void const* raw, std::vector<WindowEvent>& out)
{
    SDL_Event const& e = *static_cast<SDL_Event const*>(raw);
    Uint32 target = window_of(e);
    if (target != 0 && target != SDL_GetWindowID(m_window)) {
        if (m_surface && target == m_surface->window_id)
            translate_surface(raw, out);
        else if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT)
            SDL_free(e.drop.file); // for a surface already closed
        return;
    }
    auto input = [&](Event ev) {
        ev.scale = m_scale;
        out.push_back({ WindowEventKind::Input, std::move(ev) });
    };
    auto at = [&](int x, int y) { return Point { x * m_pixel_ratio, y * m_pixel_ratio }; };
    switch (e.type) {
    case SDL_QUIT:
        out.push_back({ WindowEventKind::CloseRequested, {} });
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back({ WindowEventKind::CloseRequested, {} });
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            float before = m_scale;
            update_scale();
            Event ev;
            ev.kind = before != m_scale ? EventKind::ScaleChanged : EventKind::Resize;
            ev.size = drawable_size();
            input(ev);
            break;
        }
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
            update_scale();
            Event ev;
            ev.kind = EventKind::ScaleChanged;
            ev.size = drawable_size();
            input(ev);
            break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            out.push_back({ WindowEventKind::Exposed, {} });
            break;
        case SDL_WINDOWEVENT_LEAVE: {
            Event ev;
            ev.kind = EventKind::PointerLeave;
            input(ev);
            break;
        }
        case SDL_WINDOWEVENT_MOVED:
            // The surface stayed where it was on the desktop; relative to the
            // application window it moved the other way.
            if (m_surface) {
                Surface& s = *m_surface;
                int dx = e.window.data1 - s.main_position.x;
                int dy = e.window.data2 - s.main_position.y;
                if (dx != 0 || dy != 0) {
                    s.main_position = { e.window.data1, e.window.data2 };
                    s.rect = s.rect.translated(-dx * m_pixel_ratio, -dy * m_pixel_ratio);
                    WindowEvent moved;
                    moved.kind = WindowEventKind::FloatingSurface;
                    moved.surface = { s.id, floating_surface::SurfaceEventKind::Moved, s.rect };
                    out.push_back(std::move(moved));
                }
            }
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEMOTION:
        input(Event::pointer(EventKind::PointerMove, at(e.motion.x, e.motion.y)));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        Event ev = Event::pointer(e.type == SDL_MOUSEBUTTONDOWN ? EventKind::PointerDown : EventKind::PointerUp,
            at(e.button.x, e.button.y), button_from_sdl(e.button.button));
        ev.clicks = std::max<int>(1, e.button.clicks);
        ev.modifiers = modifiers_from_sdl(static_cast<Uint16>(SDL_GetModState()));
        input(ev);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        input(wheel_from_sdl(e.wheel, at(mx, my)));
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        Event ev;
        ev.kind = e.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
        ev.key = key_from_sdl(e.key.keysym.sym);
        if (ev.key == Key::Character)
            ev.character = static_cast<char32_t>(e.key.keysym.sym);
        ev.modifiers = modifiers_from_sdl(e.key.keysym.mod);
        input(ev);
        break;
    }
    case SDL_TEXTINPUT:
        input(Event::text_input(e.text.text));
        break;
    case SDL_TEXTEDITING:
        input(Event::compose(e.edit.text, std::max(0, e.edit.start)));
        break;
    case SDL_DROPFILE:
        if (e.drop.file) {
            input(Event::file_drop(e.drop.file));
            SDL_free(e.drop.file);
        }
        break;
    default:
        break;
    }
}

std::vector<WindowEvent> SdlWindow::wait_events(std::optional<Duration> timeout)
{
    std::vector<WindowEvent> out;
    SDL_Event e;
    int got = 0;
    if (timeout) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count();
        got = SDL_WaitEventTimeout(&e, static_cast<int>(std::clamp<long long>(ms, 0, 60000)));
    } else {
        got = SDL_WaitEvent(&e);
    }
    if (got) {
        translate(&e, out);
        while (SDL_PollEvent(&e))
            translate(&e, out);
    }
    follow_surface_drag(out);
    return out;
}

void SdlWindow::follow_surface_drag(std::vector<WindowEvent>& out)
{
    // SDL reports motion only when the pointer moves relative to the window
    // it is over, and a surface that follows the pointer moves with it: a
    // drag over the surface is followed on the screen instead. That is one
    // that began on it, or one that began in the application window and
    // carried the panel out, whose motion the surface gets once it is under
    // the pointer.
    if (!m_surface)
        return;
    Surface& s = *m_surface;
    if (!s.held && SDL_GetMouseFocus() != s.window)
        return;
    auto screen = x11_window::screen_pointer(s.window);
    if (!screen)
        return;
    if (!screen->pressed) {
        s.held = false;
        return;
    }
    if (screen->x == s.pointer.x && screen->y == s.pointer.y)
        return;
    s.pointer = { screen->x, screen->y };
    WindowEvent ev;
    ev.input = Event::pointer(EventKind::PointerMove, from_desktop(screen->x, screen->y));
    ev.input.scale = m_scale;
    ev.on_floating_surface = true;
    out.push_back(std::move(ev));
}

void SdlWindow::StreamedFrame::release()
{
    if (frame)
        cairo_surface_destroy(frame);
    if (texture)
        SDL_DestroyTexture(texture);
    frame = nullptr;
    texture = nullptr;
    width = height = 0;
}

void SdlWindow::StreamedFrame::show(SDL_Renderer* renderer, Size size, std::function<void(Painter&)> const& draw)
{
    int w = std::max(1, static_cast<int>(size.width));
    int h = std::max(1, static_cast<int>(size.height));
    if (!texture || w != width || h != height) {
        release();
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        width = w;
        height = h;
    }
    if (!texture || cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(frame);
    Painter painter(cr);
    draw(painter);
    cairo_destroy(cr);
    cairo_surface_flush(frame);
    // The frame is opaque (the loop clears it to the theme's surface), so
    // cairo's premultiplied pixels are the texture's pixels.
    SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(frame), cairo_image_surface_get_stride(frame));
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

void SdlWindow::present(std::function<void(Painter&)> const& draw)
{
    m_frame.show(m_renderer, drawable_size(), draw);
}

void SdlWindow::wake()
{
    // SDL's event queue is thread-safe; a user event ends the wait.
    SDL_Event event {};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

std::optional<ScreenPlacement> SdlWindow::screen_placement() const
{
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(m_window, &x, &y);
    SDL_GetWindowSize(m_window, &w, &h);
    bool active = (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return ScreenPlacement { { static_cast<double>(x), static_cast<double>(y) },
        { static_cast<double>(w), static_cast<double>(h) }, m_pixel_ratio, active };
}

void SdlWindow::raise()
{
    SDL_RestoreWindow(m_window);
    SDL_RaiseWindow(m_window);
}

void SdlWindow::set_text_input_area(Rect area)
{
    SDL_Rect r { static_cast<int>(area.x0 / m_pixel_ratio), static_cast<int>(area.y0 / m_pixel_ratio),
        static_cast<int>(area.width() / m_pixel_ratio), static_cast<int>(area.height() / m_pixel_ratio) };
    SDL_SetTextInputRect(&r);
}

// The floating surface.

SDL_Rect SdlWindow::desktop_rect(Rect rect) const
{
    int mx = 0, my = 0;
    SDL_GetWindowPosition(m_window, &mx, &my);
    auto coordinate = [&](double v) { return static_cast<int>(std::lround(v / m_pixel_ratio)); };
    return { mx + coordinate(rect.x0), my + coordinate(rect.y0), std::max(1, coordinate(rect.width())),
        std::max(1, coordinate(rect.height())) };
}

Point SdlWindow::from_desktop(int x, int y) const
{
    int mx = 0, my = 0;
    SDL_GetWindowPosition(m_window, &mx, &my);
    return { (x - mx) * m_pixel_ratio, (y - my) * m_pixel_ratio };
}

void SdlWindow::translate_surface(void const* raw, std::vector<WindowEvent>& out)
{
    SDL_Event const& e = *static_cast<SDL_Event const*>(raw);
    Surface& s = *m_surface;
    auto report = [&](floating_surface::SurfaceEventKind kind) {
        WindowEvent ev;
        ev.kind = WindowEventKind::FloatingSurface;
        ev.surface = { s.id, kind, s.rect };
        out.push_back(std::move(ev));
    };
    auto surface_event = [&](WindowEventKind kind, Event input) {
        input.scale = m_scale;
        WindowEvent ev;
        ev.kind = kind;
        ev.input = std::move(input);
        ev.on_floating_surface = true;
        out.push_back(std::move(ev));
    };
    // Where the pointer is, in the application window's drawing pixels.
    // SDL gives positions relative to the surface as it was when the event
    // happened; during a drag the surface follows the pointer, so by now it
    // has moved on. For motion, where the pointer is now on the screen is the
    // answer (and where the server does not say, the event's own position).
    auto moved_to = [&](int x, int y) {
        if (auto screen = x11_window::screen_pointer(s.window)) {
            s.pointer = { screen->x, screen->y };
            return from_desktop(screen->x, screen->y);
        }
        int sx = 0, sy = 0;
        SDL_GetWindowPosition(s.window, &sx, &sy);
        return from_desktop(sx + x, sy + y);
    };
    // A press lands where it was made, which the pointer may have left by the
    // time a busy loop reads it; and SDL gives a button event the position of
    // the last motion it reported, which a surface that moved under a still
    // pointer makes stale. The server's report of the event has neither flaw.
    auto pressed_at = [&](int x, int y) {
        if (!s.button_screens.empty()) {
            auto screen = s.button_screens.front();
            s.button_screens.pop_front();
            if (screen)
                return from_desktop(screen->x, screen->y);
        }
        int sx = 0, sy = 0;
        SDL_GetWindowPosition(s.window, &sx, &sy);
        return from_desktop(sx + x, sy + y);
    };
    switch (e.type) {
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            report(floating_surface::SurfaceEventKind::Closed);
            break;
        case SDL_WINDOWEVENT_MOVED:
            if (s.positions.take(e.window.data1, e.window.data2))
                break;
            // The desktop moved it: from now on that is where it is.
            s.positions.clear();
            {
                Point at = from_desktop(e.window.data1, e.window.data2);
                s.rect = Rect::from_xywh(at.x, at.y, s.rect.width(), s.rect.height());
            }
            report(floating_surface::SurfaceEventKind::Moved);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (s.sizes.take(e.window.data1, e.window.data2))
                break;
            s.sizes.clear();
            s.rect = Rect::from_xywh(s.rect.x0, s.rect.y0, e.window.data1 * m_pixel_ratio,
                e.window.data2 * m_pixel_ratio);
            report(floating_surface::SurfaceEventKind::Resized);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            surface_event(WindowEventKind::Exposed, {});
            break;
        case SDL_WINDOWEVENT_LEAVE: {
            Event ev;
            ev.kind = EventKind::PointerLeave;
            surface_event(WindowEventKind::Input, ev);
            break;
        }
        default:
            break;
        }
        break;
    case SDL_MOUSEMOTION:
        surface_event(WindowEventKind::Input, Event::pointer(EventKind::PointerMove, moved_to(e.motion.x, e.motion.y)));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        Event ev = Event::pointer(e.type == SDL_MOUSEBUTTONDOWN ? EventKind::PointerDown : EventKind::PointerUp,
            pressed_at(e.button.x, e.button.y), button_from_sdl(e.button.button));
        ev.clicks = std::max<int>(1, e.button.clicks);
        ev.modifiers = modifiers_from_sdl(static_cast<Uint16>(SDL_GetModState()));
        surface_event(WindowEventKind::Input, ev);
        if (e.type == SDL_MOUSEBUTTONDOWN)
            s.held = true;
        break;
    }
    case SDL_MOUSEWHEEL:
        surface_event(WindowEventKind::Input, wheel_from_sdl(e.wheel, pressed_at(e.wheel.mouseX, e.wheel.mouseY)));
        break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // The surface takes no drops; the text behind the event is ours to free.
        SDL_free(e.drop.file);
        break;
    default:
        // Keys typed while the surface has the focus: the floating window has
        // nothing to type into, and the application window's focused field is
        // not what the user is looking at.
        break;
    }
}

// Runs as SDL takes each event in, before it is queued. The window system's
// own reports are asked for only while a surface is open, to learn where on
// the screen its button events happened; none of them is queued. SDL posts
// the report just before its own event for it. Events other threads push
// (wake) pass untouched.
int SdlWindow::filter_event(void* window, SDL_Event* event)
{
    auto& self = *static_cast<SdlWindow*>(window);
    switch (event->type) {
    case SDL_SYSWMEVENT:
        if (self.m_surface)
            if (auto screen = x11_window::button_event(event->syswm.msg, self.m_surface->x11_id))
                self.m_surface->button_screen = SDL_Point { screen->x, screen->y };
        return 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        if (self.m_surface && window_of(*event) == self.m_surface->window_id)
            self.m_surface->button_screens.push_back(std::exchange(self.m_surface->button_screen, std::nullopt));
        return 1;
    default:
        return 1;
    }
}

bool SdlWindow::open_floating_surface(floating_surface::DetachRequest const& request)
{
    close_floating_surface();
    // A surface that cannot follow the pointer, nor be told from the
    // application window when dragged back over it, is worse than none.
    char const* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "wayland")
        return false;
    SDL_Rect r = desktop_rect(request.rect);
    // Above other windows and out of the taskbar: it is a part of the
    // application window that the user put beside it, not a window of its
    // own to switch to.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR
        | SDL_WINDOW_UTILITY;
    if (m_high_dpi)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    std::string title = request.title.empty() ? SDL_GetWindowTitle(m_window) : request.title;
    auto s = std::make_unique<Surface>();
    s->window = SDL_CreateWindow(title.c_str(), r.x, r.y, r.w, r.h, flags);
    if (!s->window)
        return false;
    // Without waiting for the display: the application window's present
    // already does, and waiting twice would halve the frame rate.
    s->renderer = SDL_CreateRenderer(s->window, -1, SDL_RENDERER_ACCELERATED);
    if (!s->renderer)
        s->renderer = SDL_CreateRenderer(s->window, -1, SDL_RENDERER_SOFTWARE);
    if (!s->renderer)
        return false;
    s->window_id = SDL_GetWindowID(s->window);
    s->x11_id = x11_window::id(s->window);
    if (s->x11_id != 0)
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); // read in filter_event
    s->id = request.id;
    s->rect = request.rect;
    SDL_GetWindowPosition(m_window, &s->main_position.x, &s->main_position.y);
    s->positions.add(r.x, r.y);
    s->sizes.add(r.w, r.h);
    x11_window::set_role(s->window, request.key);
    // The user is dragging in the application window, or working in it: the
    // surface appearing must not take the keyboard from it.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(s->window);
    SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
    m_surface = std::move(s);
    return true;
}

void SdlWindow::place_floating_surface(Rect rect)
{
    if (!m_surface)
        return;
    Surface& s = *m_surface;
    SDL_Rect r = desktop_rect(rect);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(s.window, &x, &y);
    SDL_GetWindowSize(s.window, &w, &h);
    if (w != r.w || h != r.h) {
        s.sizes.add(r.w, r.h);
        SDL_SetWindowSize(s.window, r.w, r.h);
    }
    if (x != r.x || y != r.y) {
        s.positions.add(r.x, r.y);
        SDL_SetWindowPosition(s.window, r.x, r.y);
    }
    s.rect = rect;
    SDL_GetWindowPosition(m_window, &s.main_position.x, &s.main_position.y);
}

Size SdlWindow::floating_surface_drawable_size() const
{
    if (!m_surface)
        return {};
    int w = 1, h = 1;
    if (SDL_GetRendererOutputSize(m_surface->renderer, &w, &h) != 0)
        SDL_GetWindowSize(m_surface->window, &w, &h);
    return { static_cast<double>(w), static_cast<double>(h) };
}

void SdlWindow::present_floating_surface(std::function<void(Painter&)> const& draw)
{
    if (m_surface)
        m_surface->frame.show(m_surface->renderer, floating_surface_drawable_size(), draw);
}

void SdlWindow::close_floating_surface()
{
    if (m_surface && m_surface->x11_id != 0)
        SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    m_surface.reset();
}

} // namespace ui
