/*
 * Maps wire bytes to media kinds and kinds to display text.
 */
#include "src/calls/media_kind.h"

namespace calls {

std::optional<MediaKind> media_kind_from_byte(uint8_t value)
{
    // Relies on the kinds being numbered from 0 without gaps and Screen being the last; 3 and
    // above give nothing.
    if (value > static_cast<uint8_t>(MediaKind::Screen))
        return std::nullopt;
    return static_cast<MediaKind>(value);
}

std::string_view media_kind_label(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Microphone:
        return "Microphone";
    case MediaKind::Camera:
        return "Camera";
    case MediaKind::Screen:
        return "Screen sharing";
    }
    return "Media";
}

} // namespace calls
