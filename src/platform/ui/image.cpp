/*
 * Turns encoded picture bytes or raw RGBA pixels into an immutable cairo surface. decode tries
 * WebP first and stb_image second; both read the dimensions from the header, apply the size
 * limits, decode to RGBA and hand the buffer to from_rgba. That function checks the limits again
 * for direct callers, premultiplies the pixels into a new surface and gives the surface to the
 * Image, which frees it at the end.
 */
#include "src/platform/ui/image.h"

#include <cairo.h>
#include <cstring>
#include <stb_image.h>
#include <webp/decode.h>

namespace ui {

// 16k x 16k: larger claims are corrupt or hostile and would exhaust memory.
static constexpr int max_side = 16384;
// A claim within both sides can still ask for 1 GiB of pixels; beyond this
// budget (256 MiB decoded) a picture is refused rather than risk the process.
static constexpr std::int64_t max_pixels = std::int64_t(64) << 20;

static bool too_large(int width, int height)
{
    // Both limits are inclusive: 16384 x 4096 is exactly the pixel budget and passes, 16384 x 4097
    // does not.
    return width > max_side || height > max_side || std::int64_t(width) * height > max_pixels;
}

Image::Image(int width, int height, cairo_surface_t* surface)
    : m_width(width)
    , m_height(height)
    , m_surface(surface)
{
}

Image::~Image()
{
    cairo_surface_destroy(m_surface);
}

base::Result<std::shared_ptr<Image const>, ImageError> Image::from_rgba(int width, int height,
    std::span<std::uint8_t const> rgba)
{
    if (width <= 0 || height <= 0)
        return base::unexpected(ImageError::Undecodable);
    if (too_large(width, height))
        return base::unexpected(ImageError::TooLarge);
    // The sides are positive and bounded by now, so the casts and the product are exact. A longer
    // buffer is accepted and its tail ignored.
    if (rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return base::unexpected(ImageError::Undecodable);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // On failure cairo returns an error surface, not null, and destroying that is allowed.
        cairo_surface_destroy(surface);
        return base::unexpected(ImageError::TooLarge);
    }
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or
    // it may work from stale contents.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Cairo's rows may be padded, so the target advances by stride while the source is tightly
        // packed.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t const* src = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x) {
            std::uint32_t r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2], a = src[4 * x + 3];
            // cairo wants premultiplied alpha in native-endian ARGB words.
            r = (r * a + 127) / 255;
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. A full 255
            // gives exactly alpha, so no colour exceeds its alpha.
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return std::shared_ptr<Image const>(new Image(width, height, surface));
}

base::Result<std::shared_ptr<Image const>, ImageError> Image::decode(std::span<std::uint8_t const> bytes)
{
    // stb_image takes the length as an int, so larger inputs are refused before the cast below.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return base::unexpected(ImageError::Undecodable);
    int w = 0, h = 0, channels = 0;
    // WebP is not among stb's formats; libwebp reads it.
    if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) {
        // Checked from the header alone, before the decoder allocates memory for the pixels.
        if (too_large(w, h))
            return base::unexpected(ImageError::TooLarge);
        std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
        if (!rgba)
            return base::unexpected(ImageError::Undecodable);
        auto result = from_rgba(w, h, { rgba, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 });
        // from_rgba has copied the pixels, so the decoder's buffer is released whether it
        // succeeded or not.
        WebPFree(rgba);
        return result;
    }
    auto const* data = reinterpret_cast<stbi_uc const*>(bytes.data());
    int length = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(data, length, &w, &h, &channels))
        return base::unexpected(ImageError::Undecodable);
    if (too_large(w, h))
        return base::unexpected(ImageError::TooLarge);
    // The final 4 asks for RGBA whatever the file holds; channels only receives the file's own
    // count.
    stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
    if (!pixels)
        return base::unexpected(ImageError::Undecodable);
    auto result = from_rgba(w, h, { pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 });
    stbi_image_free(pixels);
    return result;
}

} // namespace ui
