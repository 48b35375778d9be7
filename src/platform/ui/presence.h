#pragma once

// Who else is looking at the same document, as the framework knows it, and
// the stable colour each person gets.

#include "src/platform/ui/color.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

namespace presence {

// The eight avatar colours, index 0-7.
Color palette_color(unsigned index);
// The palette index for a user id: FNV-1a of the id, modulo 8.
unsigned color_index_for(std::string_view user_id);
// The colour of a user id, stable across runs and machines.
Color user_color(std::string_view user_id);

} // namespace presence

struct PresencePeer {
    std::string id;
    std::string name;
    std::optional<Color> color; // chosen by the peer; else derived from the id
};

class PresenceCtx {
public:
    static PresenceCtx empty();
    PresenceCtx(std::string self_id, std::optional<std::string> self_name, std::vector<PresencePeer> peers);

    std::string_view self_id() const { return m_self_id; }
    // The name the local user goes by in this session, when the host knows one.
    std::optional<std::string_view> self_name() const;
    std::vector<PresencePeer> const& peers() const { return m_peers; }
    // The peer's own colour when it has one, else `presence::user_color`.
    Color color_for(std::string_view user_id) const;

private:
    std::string m_self_id;
    std::optional<std::string> m_self_name;
    std::vector<PresencePeer> m_peers;
};

} // namespace ui
