#pragma once

// A decoded image ready to paint: premultiplied ARGB32 pixels in a cairo
// image surface. Immutable once made; shared between the store and painters.

#include "src/platform/base/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

enum class ImageError {
    Undecodable, // not an image format we read, or corrupt
    TooLarge,    // dimensions beyond what we are willing to allocate
};

class Image {
public:
    // Decodes PNG, JPEG, GIF (first frame), BMP and the other formats of
    // stb_image from `bytes`.
    static base::Result<std::shared_ptr<Image const>, ImageError> decode(std::span<std::uint8_t const> bytes);
    // An image from straight RGBA8 pixels (width * height * 4 bytes).
    static base::Result<std::shared_ptr<Image const>, ImageError> from_rgba(int width, int height,
        std::span<std::uint8_t const> rgba);

    ~Image();
    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    cairo_surface_t* surface() const { return m_surface; }

private:
    Image(int width, int height, cairo_surface_t* surface);

    int m_width;
    int m_height;
    cairo_surface_t* m_surface;
};

} // namespace ui
