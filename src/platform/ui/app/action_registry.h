#pragma once

// The kinds of encoded actions the running application understands. The
// launch description's action-registry hook fills it before the application
// object exists; the action framework dispatches through it.

#include <string>
#include <string_view>
#include <vector>

namespace ui::app {

class ActionRegistry {
public:
    // Registers `kind` (e.g. "chat.action"); registering twice is harmless.
    void register_kind(std::string kind);
    bool has_kind(std::string_view kind) const;
    std::vector<std::string> const& kinds() const { return m_kinds; }

private:
    std::vector<std::string> m_kinds;
};

} // namespace ui::app
