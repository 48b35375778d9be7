#include "src/core/presence_ctx.h"

#include "src/core/local_identity.h"

#include <array>

namespace core {

namespace {

// Eight avatar colours that read well on light and dark surfaces.
constexpr std::array<PresenceColor, 8> palette { {
    { 0xE0, 0x6C, 0x75, 255 },
    { 0xD1, 0x9A, 0x66, 255 },
    { 0xC6, 0xA0, 0x3C, 255 },
    { 0x7F, 0xB0, 0x69, 255 },
    { 0x4F, 0xA8, 0xA0, 255 },
    { 0x5B, 0x9B, 0xD5, 255 },
    { 0x8E, 0x7C, 0xD8, 255 },
    { 0xC6, 0x78, 0xDD, 255 },
} };

} // namespace

PresenceColor PresenceCtx::color_for(std::string_view user_id) const
{
    if (color_source)
        return color_source(user_id);
    return palette[color_index_for(user_id)];
}

} // namespace core
