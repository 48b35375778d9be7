#pragma once

// What assistive technology sees of the chat window, which is one
// custom-drawn surface: the elements a click or Tab can reach, built from
// the last frame's click regions so that it always describes what is on
// screen, the messages in view, the conversation's heading and the open
// context menu.

#include "src/platform/ui/access_node.h"
#include "src/ui/message_list_model.h"
#include "src/ui/view_frame.h"
#include "src/ui/window_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace chat_ui {

// One element keyboard focus and screen readers can reach.
struct Focusable {
    HitTarget target;
    std::string id; // the same text for the same target on every frame
    std::string label;
    ui::Rect bounds;
    std::uint8_t role = 0;
    bool state = false; // selected, pressed or expanded, by role
};

// The node id of a target: "chat.channel:{id}" and so on; targets without
// an accessible form are "chat.control:" and their debug text.
std::string accessible_id(HitTarget const& target);
std::uint8_t accessible_role(HitKind kind);
bool accessible_state(HitTarget const& target, ViewData const& data, ViewState const& view);

// The elements in registration order, each target once; targets without an
// accessible form are left out.
std::vector<Focusable> focusable_elements(std::span<HitRegion const> regions, ViewData const& data,
    ViewState const& view, std::string_view context_workspace);

using MessageInView = WindowState::MessageRow;

struct TreeInput {
    std::span<Focusable const> focusables;
    // In view, top to bottom. Each reads "{author}: {text}" as its name; when,
    // what is attached, the reactions and the replies are its description.
    std::span<MessageInView const> messages;
    MessageListModel const& list;            // finds them, and their replies
    ViewData const& data;
    ViewState const& view;
    // The text inputs' current texts, by their target kind.
    std::string_view main_text;
    std::string_view thread_text;
    std::string_view edit_text;
    std::string_view rename_text;
    std::optional<ui::AccessNode> context_menu;
    // Who has the keyboard focus: the element Tab moved to (an index into
    // `focusables`), else the text input whose caret is shown (FocusMain,
    // FocusThread, FocusEdit or FocusRename).
    std::optional<std::size_t> keyboard_focus;
    std::optional<HitKind> focused_input;
};

ui::AccessNode accessibility_tree(TreeInput const& input);

} // namespace chat_ui
