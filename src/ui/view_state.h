#pragma once

// What the user is looking at: the selection, the open thread, the message
// list's scroll position and what was revealed. The application object
// embeds it, operations move it through a navigation, and the views read it
// on the next frame.

#include "src/actions/perform_operation.h"

#include <optional>
#include <string>

namespace chat_ui {

struct FlapState;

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
    std::optional<std::string> revealed_message;
    std::optional<std::string> revealed_person;

    bool operator==(ViewState const&) const = default;
};

// Moves the view where a navigation leads. A revealed thread or person opens
// the right flap, whose override the flap itself keeps.
void apply_navigation(ViewState& view, FlapState& right_flap, chat_actions::Navigation const& navigation);

} // namespace chat_ui
