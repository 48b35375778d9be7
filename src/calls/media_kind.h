#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace calls {

// What a media frame carries; the numbers are part of the wire format.
enum class MediaKind : uint8_t {
    Microphone = 0, // Opus packets
    Camera = 1,     // H.264 units
    Screen = 2,     // units of the screen stream sender
};

inline constexpr MediaKind all_media_kinds[] = { MediaKind::Microphone, MediaKind::Camera, MediaKind::Screen };

std::optional<MediaKind> media_kind_from_byte(uint8_t value);
// The label used in user-facing messages ("Microphone", "Camera", "Screen sharing").
std::string_view media_kind_label(MediaKind kind);

} // namespace calls
