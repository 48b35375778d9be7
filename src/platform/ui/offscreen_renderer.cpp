/*
 * Draws into a cairo surface in memory and gives the result back as PNG bytes or single colours.
 * create checks the size and allocates the surface, which the renderer owns and reuses. Each
 * render clears it first, so encode_png and pixel see just the latest drawing, or a transparent
 * image before the first one. Failures come back as RenderError values, which render_error_text
 * puts into words.
 */
#include "src/platform/ui/offscreen_renderer.h"

#include "src/platform/ui/painter.h"

#include <cairo.h>
#include <exception>

namespace ui {

std::string render_error_text(RenderError error)
{
    switch (error) {
    case RenderError::InvalidSize:
        return "invalid frame size";
    case RenderError::OutOfMemory:
        return "out of memory for the frame";
    case RenderError::DrawFailed:
        return "drawing the frame failed";
    case RenderError::EncodeFailed:
        return "encoding the PNG failed";
    }
    // Reached only for a value outside the enum; without a default label, compilers can warn when
    // a new error lacks its text.
    return "rendering failed";
}

base::Result<std::unique_ptr<OffscreenRenderer>, RenderError> OffscreenRenderer::create(int width, int height)
{
    // Sides from 1 to 16384 are accepted, checked before cairo allocates anything.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return base::unexpected(RenderError::InvalidSize);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // A failed creation still returns a surface object that carries the error, so it is
        // destroyed like any other.
        cairo_surface_destroy(surface);
        return base::unexpected(RenderError::OutOfMemory);
    }
    return std::unique_ptr<OffscreenRenderer>(new OffscreenRenderer(width, height, surface));
}

OffscreenRenderer::OffscreenRenderer(int width, int height, cairo_surface_t* surface)
    : m_width(width)
    , m_height(height)
    , m_surface(surface)
{
}

OffscreenRenderer::~OffscreenRenderer()
{
    cairo_surface_destroy(m_surface);
}

base::Result<void, RenderError> OffscreenRenderer::render(std::function<void(Painter&)> const& draw)
{
    cairo_t* cr = cairo_create(m_surface);
    // CLEAR makes each pixel transparent, so the previous frame does not show through. OVER has to
    // be restored before draw runs, or its shapes would erase too.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Painter painter(cr);
    draw(painter);
    // Cairo keeps the first error on the context, so one check after drawing covers all the calls.
    // It must be read before the context is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    // Finishes pending drawing before pixel reads the memory directly.
    cairo_surface_flush(m_surface);
    if (status == CAIRO_STATUS_NO_MEMORY)
        return base::unexpected(RenderError::OutOfMemory);
    if (status != CAIRO_STATUS_SUCCESS)
        return base::unexpected(RenderError::DrawFailed);
    return {};
}

base::Result<void, RenderError> OffscreenRenderer::render_resilient(std::function<void(Painter&)> const& draw)
{
    bool threw = false;
    auto result = render([&](Painter& painter) {
        // Caught inside the callback so that render carries on and releases its context. What was
        // drawn before the exception stays on the surface.
        try {
            draw(painter);
        } catch (std::exception const&) {
            threw = true;
        }
    });
    // An exception takes precedence over render's own result, which may well be success because
    // cairo saw no error.
    if (threw)
        return base::unexpected(RenderError::DrawFailed);
    return result;
}

static cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
{
    // Cairo delivers the PNG in pieces, and the closure is the vector that encode_png passes in.
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

base::Result<std::vector<std::uint8_t>, RenderError> OffscreenRenderer::encode_png() const
{
    std::vector<std::uint8_t> bytes;
    // One byte per pixel is only a starting guess; the vector grows if the PNG needs more.
    bytes.reserve(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height));
    if (cairo_surface_write_to_png_stream(m_surface, append_bytes, &bytes) != CAIRO_STATUS_SUCCESS)
        return base::unexpected(RenderError::EncodeFailed);
    return bytes;
}

Color OffscreenRenderer::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return { 0, 0, 0, 0 };
    unsigned char const* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    // Each pixel is one native-endian word with alpha in the top byte, then red, green and blue.
    std::uint32_t word = *reinterpret_cast<std::uint32_t const*>(
        data + static_cast<std::ptrdiff_t>(y) * stride + x * 4);
    float a = ((word >> 24) & 0xff) / 255.0f;
    // Fully transparent pixels hold no colour to recover, and returning here avoids dividing by
    // zero.
    if (a <= 0)
        return { 0, 0, 0, 0 };
    // Dividing by alpha undoes the premultiplication: stored red 64 with alpha 128 gives (64 /
    // 255) / (128 / 255) = 0.5.
    float r = ((word >> 16) & 0xff) / 255.0f / a;
    float g = ((word >> 8) & 0xff) / 255.0f / a;
    float b = (word & 0xff) / 255.0f / a;
    return { r, g, b, a };
}

} // namespace ui
