/*
 * Keeps the last picture that decoded and builds its paintable image only when asked, so pictures
 * replaced before painting cost no conversion.
 */
#include "src/platform/callstream/video_player.h"

#include "src/platform/ui/image_store.h"

namespace callstream {

bool VideoPlayer::feed_frame(std::span<std::uint8_t const> encoded)
{
    auto picture = m_decoder.decode(encoded);
    if (!picture)
        return false;
    m_latest = std::move(picture);
    // Without this, image() would go on returning the previous picture, because it builds only
    // when m_image is null.
    m_image.reset();
    return true;
}

std::shared_ptr<ui::Image const> VideoPlayer::image() const
{
    if (!m_image && m_latest) {
        auto made = ui::Image::from_rgba(int(m_latest->width), int(m_latest->height), m_latest->rgba);
        if (made)
            m_image = std::move(*made);
    }
    return m_image;
}

void VideoPlayer::draw(ui::Painter& painter, ui::Rect rect, double radius) const
{
    if (auto picture = image())
        ui::image_store::paint_image_cover(painter, *picture, rect, radius);
}

} // namespace callstream
