#pragma once

// Renders frames into memory, with no display: screenshots, tests and
// benchmarks. The surface is premultiplied ARGB32, cleared to transparent.

#include "src/platform/base/result.h"
#include "src/platform/ui/color.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class Painter;

enum class RenderError {
    InvalidSize, // width or height not in 1..16384
    OutOfMemory,
    DrawFailed,   // the drawing left cairo in an error state
    EncodeFailed, // PNG encoding failed
};

std::string render_error_text(RenderError error);

class OffscreenRenderer {
public:
    static base::Result<std::unique_ptr<OffscreenRenderer>, RenderError> create(int width, int height);
    ~OffscreenRenderer();
    OffscreenRenderer(OffscreenRenderer const&) = delete;
    OffscreenRenderer& operator=(OffscreenRenderer const&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    cairo_surface_t* surface() const { return m_surface; }

    // Clears the surface and runs `draw` with a painter over it.
    base::Result<void, RenderError> render(std::function<void(Painter&)> const& draw);
    // As `render`, but a failure inside `draw` (an exception or a broken
    // cairo state) still leaves a complete frame: what was drawn before the
    // failure, over the background. The error is reported all the same.
    base::Result<void, RenderError> render_resilient(std::function<void(Painter&)> const& draw);

    base::Result<std::vector<std::uint8_t>, RenderError> encode_png() const;
    // The straight (un-premultiplied) colour of one pixel; transparent
    // outside the surface.
    Color pixel(int x, int y) const;

private:
    OffscreenRenderer(int width, int height, cairo_surface_t* surface);

    int m_width;
    int m_height;
    cairo_surface_t* m_surface;
};

} // namespace ui
