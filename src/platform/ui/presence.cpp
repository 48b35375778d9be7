/*
 * Gives each user a colour: one the peer chose, or else one hashed from the id into a fixed
 * palette. The context is a snapshot that owns its strings and peers.
 */
#include "src/platform/ui/presence.h"

#include <array>
#include <cstdint>

namespace ui {

namespace presence {

Color palette_color(unsigned index)
{
    static constexpr std::array<Color, 8> palette = {
        Color::rgb(0x6e7bf2), // indigo
        Color::rgb(0xe5697b), // rose
        Color::rgb(0x2fb6a3), // teal
        Color::rgb(0xe89b3c), // amber
        Color::rgb(0x9b6ef0), // violet
        Color::rgb(0x3f9de8), // sky
        Color::rgb(0x5dbb63), // green
        Color::rgb(0xd9699f), // pink
    };
    // Wraps larger indices: 9 gives entry 1, rose.
    return palette[index % palette.size()];
}

unsigned color_index_for(std::string_view user_id)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : user_id) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Must match the palette's size. Changing it, the hash or the palette's order gives users
    // other colours.
    return hash % 8;
}

Color user_color(std::string_view user_id)
{
    return palette_color(color_index_for(user_id));
}

} // namespace presence

PresenceCtx PresenceCtx::empty()
{
    return PresenceCtx({}, std::nullopt, {});
}

PresenceCtx::PresenceCtx(std::string self_id, std::optional<std::string> self_name, std::vector<PresencePeer> peers)
    : m_self_id(std::move(self_id))
    , m_self_name(std::move(self_name))
    , m_peers(std::move(peers))
{
}

std::optional<std::string_view> PresenceCtx::self_name() const
{
    if (!m_self_name)
        return std::nullopt;
    // A view into this object, valid only while it lives.
    return std::string_view(*m_self_name);
}

Color PresenceCtx::color_for(std::string_view user_id) const
{
    // The first matching peer with a colour wins; a match without one falls through to the hash.
    for (auto const& peer : m_peers) {
        if (peer.id == user_id && peer.color)
            return *peer.color;
    }
    return presence::user_color(user_id);
}

} // namespace ui
