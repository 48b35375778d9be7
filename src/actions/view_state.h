#pragma once

// The part of the application's view state that operations move. The
// application object embeds it; views read it on the next frame.

#include <optional>
#include <string>

namespace chat_actions {

struct ViewState {
    std::string current_workspace;
    std::string current_channel; // empty: no conversation open
    bool inbox_open = false;
    std::optional<std::string> thread_parent; // message whose thread is open
    bool thread_composer_active = false;
    double scroll_from_bottom = 0;  // message-list offset above the newest message
    double last_content_height = 0; // message-list content height of the previous frame
    bool stick_to_latest = true;
    bool reveal_pending = false; // centre the revealed message on the next frame
    // The right flap's user override: nothing until someone toggles it.
    std::optional<bool> right_flap_override_open;
    std::optional<std::string> revealed_message;
    std::optional<std::string> revealed_person;

    bool operator==(ViewState const&) const = default;
};

} // namespace chat_actions
