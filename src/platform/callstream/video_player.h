#pragma once

// The local camera preview: decodes the camera's own encoded units (so the
// preview shows what the others see) and keeps the latest picture for
// painting.
//
// Threads: user-interface thread only.

#include "src/platform/callstream/h264_decoder.h"
#include "src/platform/callstream/picture.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ui {
class Painter;
}

namespace callstream {

class VideoPlayer {
public:
    // Decodes one H.264 access unit; true when it gave a new latest picture.
    // A unit that does not decode leaves the previous picture in place.
    bool feed_frame(std::span<std::uint8_t const> encoded);

    bool has_picture() const { return m_latest.has_value(); }
    std::optional<Picture> const& latest() const { return m_latest; }

    // The latest picture ready to paint, made on first use after each new
    // picture and then shared; null when there is none.
    std::shared_ptr<ui::Image const> image() const;

    // Paints the latest picture over `rect`, scaled to cover it and cropped
    // around the centre, with rounded corners. Paints nothing before the
    // first picture: the caller's background shows.
    void draw(ui::Painter& painter, ui::Rect rect, double radius) const;

    bool awaiting_key_frame() const { return m_decoder.awaiting_key_frame(); }

private:
    H264Decoder m_decoder;
    std::optional<Picture> m_latest;
    mutable std::shared_ptr<ui::Image const> m_image;
};

} // namespace callstream
