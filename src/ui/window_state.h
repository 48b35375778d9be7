#pragma once

// The view state of the chat window beyond the part that operations move
// (chat_ui::ViewState, which the application keeps beside it): modes,
// flaps, popovers, inline editing, the hit regions of the last frame and
// keyboard focus.

#include "src/platform/ui/geometry.h"
#include "src/platform/ui/tooltip_host.h"
#include "src/ui/hit_target.h"
#include "src/ui/layout_modes.h"

#include <optional>
#include <string>
#include <vector>

namespace chat_ui {

// What the inline rename editor has under edit; the numbers are fixed.
enum class RenameKind : std::uint8_t {
    Channel = 0,
    Category = 1,
};

struct RenameTarget {
    RenameKind kind = RenameKind::Channel;
    std::string id;
    bool operator==(RenameTarget const&) const = default;
};

// A press on a text channel's row that may become a sideways drag: the row
// follows the pointer leftwards, and a long enough drag deletes the channel.
struct SwipeState {
    bool active = false;
    std::size_t row = 0; // position in the sidebar's visible channel order
    std::string channel; // the row's channel, so a list that changed under the drag is noticed
    ui::Point start;
    ui::Point current;

    // How far the row is dragged to the left; rightward drags count as 0.
    double dx() const { return active && start.x > current.x ? start.x - current.x : 0; }
};

// Drag distances of the swipe on a channel row: at least this far deletes
// the channel on release; less than the click distance is a click.
inline constexpr double swipe_delete_distance = 88;
inline constexpr double swipe_click_distance = 6;

struct WindowState {
    ui::Rect content; // from the last layout
    double scale = 1.0;
    Modes modes;
    FlapState left;
    FlapState right;

    bool emoji_picker_open = false;
    std::optional<std::string> reaction_target; // none: emoji go into the composer
    ui::Point emoji_anchor;
    std::optional<std::string> edit_history_target;
    ui::Point edit_history_anchor;
    bool attach_picker_open = false;
    // The picker row the arrow keys moved to, if any.
    std::optional<std::size_t> picker_highlight;
    std::optional<std::string> editing_message;
    std::optional<RenameTarget> renaming; // the sidebar draws the editor in place of the name
    SwipeState swipe;

    // The sidebar's channel list scrolls when it does not fit: the offset
    // from its top (>= 0), and what the last frame measured.
    double sidebar_scroll = 0;
    double sidebar_content_height = 0; // of the rows, from the list's top
    ui::Rect sidebar_list_rect;        // the clipped list area of the last frame

    // The last complete frame's regions; input resolves against these.
    std::vector<HitRegion> hit_regions;
    std::optional<std::size_t> keyboard_focus; // index into focusable_regions()
    ui::Point pointer;
    ui::TooltipHost tooltips;
    ui::Rect header_rect; // for the header tooltip
    ui::Rect list_rect;   // the message list of the last frame (page scrolling)
    std::string header_tooltip;
    // The messages the last frame showed, top to bottom, with their rows
    // clipped to the list: what a screen reader reads as the conversation.
    struct MessageRow {
        std::string id;
        ui::Rect bounds;
        // Its row in the message list model as drawn, so that readers of
        // the rows in view need not look the id up.
        std::size_t row = 0;
    };
    std::vector<MessageRow> messages_in_view;

    // The regions that take keyboard focus, in registration order, each
    // target once (as its accessible id names it).
    std::vector<HitRegion const*> focusable_regions() const;
    bool any_popover_open() const { return emoji_picker_open || attach_picker_open || edit_history_target; }
};

} // namespace chat_ui
