#pragma once

// What the framework tells the application about who is present when it draws:
// the local user as the session knows them and the other people with their
// names and avatar colours.
//
// The framework's own presence context replaces this record once the user
// interface library provides it; only the members below are relied on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct PresenceColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    constexpr bool operator==(PresenceColor const&) const = default;
};

struct PresencePeer {
    std::string user_id;
    std::string name; // as the session reports it, not trimmed
};

struct PresenceCtx {
    std::optional<std::string> self_id;
    std::optional<std::string> self_name;
    std::vector<PresencePeer> peers;
    // The session's colour for a person; when absent, color_for() picks one
    // from a fixed palette by a stable hash of the id.
    std::function<PresenceColor(std::string_view user_id)> color_source;

    // No self, no peers: what offscreen renders pass.
    static PresenceCtx empty() { return {}; }

    PresenceColor color_for(std::string_view user_id) const;
};

} // namespace core
