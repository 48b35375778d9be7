#pragma once

// The desktop window: SDL2 for the window, input, clipboard and IME; frames
// are drawn with cairo into memory and streamed to an SDL texture. Prefers
// Wayland when the session has one and falls back to X11.
// The floating surface is a second top-level SDL window, borderless, above
// other windows and out of the taskbar, placed relative to the application
// window's position on the desktop. X11 gives that; Wayland lets no client
// know or choose where its windows are, so there no surface opens and the
// floating window stays in the application.
// Threads: create, use and destroy on the user-interface thread.

#include "src/platform/base/result.h"
#include "src/platform/ui/window.h"

#include <memory>
#include <string>

struct SDL_Rect;
union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

enum class WindowResizing {
    Fixed,
    Resizable,
};

struct WindowOptions {
    std::string title;
    Size size { 1280, 800 };
    WindowResizing resizing = WindowResizing::Resizable;
    bool fullscreen = false;
    bool borderless = false;
    bool high_dpi = true;
};

class SdlWindow final : public Window {
public:
    // Fails with one line for the user when there is no display or the
    // window cannot be made.
    static base::Result<std::unique_ptr<SdlWindow>, std::string> create(WindowOptions const& options);
    ~SdlWindow() override;

    Size drawable_size() const override;
    float scale_factor() const override { return m_scale; }
    std::vector<WindowEvent> wait_events(std::optional<Duration> timeout) override;
    void present(std::function<void(Painter&)> const& draw) override;
    void set_text_input_area(Rect area) override;
    std::optional<ScreenPlacement> screen_placement() const override;
    void wake() override;
    void raise() override;

    bool open_floating_surface(floating_surface::DetachRequest const& request) override;
    void place_floating_surface(Rect rect) override;
    Size floating_surface_drawable_size() const override;
    void present_floating_surface(std::function<void(Painter&)> const& draw) override;
    void close_floating_surface() override;

private:
    // A cairo frame streamed into a texture: what each of the two windows
    // draws into. Released before its renderer.
    struct StreamedFrame {
        SDL_Texture* texture = nullptr;
        cairo_surface_t* frame = nullptr;
        int width = 0;
        int height = 0;

        void release();
        void show(SDL_Renderer* renderer, Size size, std::function<void(Painter&)> const& draw);
    };
    struct Surface;

    SdlWindow() = default;
    void update_scale();
    void translate(void const* sdl_event, std::vector<WindowEvent>& out);
    void translate_surface(void const* sdl_event, std::vector<WindowEvent>& out);
    void follow_surface_drag(std::vector<WindowEvent>& out);
    static int filter_event(void* window, SDL_Event* event);
    // Between the application window's drawing pixels and the desktop's
    // coordinates (SDL's window coordinates, from the screen's origin).
    SDL_Rect desktop_rect(Rect rect) const;
    Point from_desktop(int x, int y) const;

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    StreamedFrame m_frame;
    float m_scale = 1.0f;
    double m_pixel_ratio = 1.0; // drawable pixels per window coordinate
    bool m_high_dpi = true;
    std::unique_ptr<class SdlClipboard> m_clipboard;
    std::unique_ptr<Surface> m_surface;
};

} // namespace ui
