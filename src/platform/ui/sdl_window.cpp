#include "src/platform/ui/sdl_window.h"

#include "src/platform/ui/clipboard.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/x11_clipboard.h"

#include <SDL.h>
#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdlib>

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

} // namespace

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
    if (m_frame)
        cairo_surface_destroy(m_frame);
    if (m_texture)
        SDL_DestroyTexture(m_texture);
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
        Event ev;
        ev.kind = EventKind::Wheel;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        ev.position = at(mx, my);
        double dx = e.wheel.preciseX;
        double dy = e.wheel.preciseY;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            dx = -dx;
            dy = -dy;
        }
        ev.wheel_dx = dx;
        ev.wheel_dy = dy;
        ev.wheel_unit = WheelUnit::Lines;
        ev.modifiers = modifiers_from_sdl(static_cast<Uint16>(SDL_GetModState()));
        input(ev);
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
    if (!got)
        return out;
    translate(&e, out);
    while (SDL_PollEvent(&e))
        translate(&e, out);
    return out;
}

void SdlWindow::present(std::function<void(Painter&)> const& draw)
{
    Size size = drawable_size();
    int w = std::max(1, static_cast<int>(size.width));
    int h = std::max(1, static_cast<int>(size.height));
    if (!m_texture || w != m_texture_w || h != m_texture_h) {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        if (m_frame)
            cairo_surface_destroy(m_frame);
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        m_frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        m_texture_w = w;
        m_texture_h = h;
    }
    if (!m_texture || cairo_surface_status(m_frame) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(m_frame);
    Painter painter(cr);
    draw(painter);
    cairo_destroy(cr);
    cairo_surface_flush(m_frame);
    // The frame is opaque (the loop clears it to the theme's surface), so
    // cairo's premultiplied pixels are the texture's pixels.
    SDL_UpdateTexture(m_texture, nullptr, cairo_image_surface_get_data(m_frame),
        cairo_image_surface_get_stride(m_frame));
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
}

void SdlWindow::wake()
{
    // SDL's event queue is thread-safe; a user event ends the wait.
    SDL_Event event {};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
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

} // namespace ui
