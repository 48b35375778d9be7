#pragma once

// The desktop window: SDL2 for the window, input, clipboard and IME; frames
// are drawn with cairo into memory and streamed to an SDL texture. Prefers
// Wayland when the session has one and falls back to X11.
// Threads: create, use and destroy on the user-interface thread.

#include "src/platform/base/result.h"
#include "src/platform/ui/window.h"

#include <memory>
#include <string>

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
    void wake() override;
    void raise() override;

private:
    SdlWindow() = default;
    void update_scale();
    void translate(void const* sdl_event, std::vector<WindowEvent>& out);

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    cairo_surface_t* m_frame = nullptr;
    int m_texture_w = 0;
    int m_texture_h = 0;
    float m_scale = 1.0f;
    double m_pixel_ratio = 1.0; // drawable pixels per window coordinate
    std::unique_ptr<class SdlClipboard> m_clipboard;
};

} // namespace ui
