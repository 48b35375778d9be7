#pragma once

// The right flap: the thread of the open message with its composer, or the
// people of the workspace with who is in a voice channel.

#include "src/ui/view_frame.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {
class TextInput;
}

namespace chat_ui {

// `edit_input` is drawn in place of a reply the local user edits.
void draw_side_panel(Frame& frame, ui::Rect panel, ui::TextInput& thread_input, ui::TextInput& edit_input);

// One row of the people panel.
struct PeopleEntry {
    document::Person const* person = nullptr; // into ViewData::workspace_people
    std::string name;                         // the display name, without "(you)" or "(agent)"
    std::string label;                        // what the row shows: the name with its suffix
    std::optional<std::string> voice_channel; // the name of the voice channel the person is in
    int sort_key = 0;                         // 0 in a voice channel, else the presence + 1
};

// The workspace's people with their labels and voice channels (only the
// channels of `workspace` count), people in a voice channel first, then by
// presence (online to offline), then by display name in byte order; equal
// entries keep their order.
std::vector<PeopleEntry> people_entries(ViewData const& data, std::string_view workspace);

// "Collaborators" when any of `people` is an agent, else "People".
std::string people_title(std::span<document::Person const> people);
// "3 people · Design" / "1 collaborator · Design".
std::string people_subtitle(std::span<document::Person const> people, std::string_view workspace_name);
// "Online", "Idle", "Do not disturb" or "Offline".
std::string_view presence_label(document::PersonStatus status);

// The open thread within the current channel's messages: its parent (null
// when deleted) and its replies in document order.
struct ThreadEntries {
    document::Message const* parent = nullptr;
    std::vector<document::Message const*> replies;
};
ThreadEntries thread_entries(std::span<document::Message const> messages, std::string_view parent_id);

// One message of the thread panel, the parent or a reply, with its top at
// `top`: avatar, name, time, text and read-only reaction chips. Returns the
// row's bottom. While the message is edited in place, `edit_input` (when
// given) takes the text's place.
double draw_thread_row(Frame& frame, document::Message const& msg, double avatar_x, double text_x, double text_width,
    double top, ui::TextInput* edit_input = nullptr);

} // namespace chat_ui
