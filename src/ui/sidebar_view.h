#pragma once

// The left flap: the workspace rail (inbox and workspace buttons) and the
// sidebar with the workspace's categories, channels, voice participants and
// the identity bar, or the inbox in place of the channel list while that is
// open.

#include "src/platform/ui/event.h"
#include "src/ui/scroll_model.h"
#include "src/ui/view_frame.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ui {
class TextInput;
}

namespace chat_ui {

// Draws the rail and sidebar with their left edge at `x` (the left flap's
// position) and registers their targets. While a channel or category is
// being renamed, `rename_input` is drawn in place of its name.
void draw_sidebar(Frame& frame, double x, ui::TextInput& rename_input);

// Sum of every channel's unread count, in every workspace.
std::uint64_t total_unread(std::span<document::Channel const> channels);

// One workspace's channel list as the sidebar lays it out: the channels
// outside any category first, then each category of the workspace by order,
// the channels of each by order. Archived channels and channels whose
// category is not one of the workspace's are left out; a collapsed
// category keeps its channels here (the sidebar still draws the one being
// renamed). Pointers into the lists given.
struct SidebarGroups {
    struct Group {
        document::Category const* category = nullptr; // null: outside any category
        std::size_t begin = 0;                        // into `channels`
        std::size_t end = 0;
    };
    std::vector<document::Channel const*> channels;
    std::vector<Group> groups; // the first is the one outside any category

    std::span<document::Channel const* const> of(Group const& group) const
    {
        return std::span(channels).subspan(group.begin, group.end - group.begin);
    }
};

SidebarGroups sidebar_groups(std::span<document::Channel const> channels,
    std::span<document::Category const> categories, std::string_view workspace);

// The channel rows of a workspace's sidebar from top to bottom, text and
// voice alike, as a swipe counts rows (SwipeState::row): the channels
// outside any category, then each expanded category's.
std::vector<document::Channel const*> visible_channel_order(std::span<document::Channel const> channels,
    std::span<document::Category const> categories, std::string_view workspace);

// Sidebar scrolling. The channel list and the inbox list share
// WindowState::sidebar_scroll; what the last frame drew is in
// sidebar_list_rect and sidebar_content_height.

// Applies a wheel event when the pointer is over the last frame's list area
// and returns true; returns false (and changes nothing) elsewhere. Lines
// count wheel_line_px each, as in the message list; pixels are divided by
// the event's scale. Positive wheel_dy scrolls towards the top.
bool apply_sidebar_wheel(WindowState& win, ui::Event const& wheel);

// Scrolls the list as little as needed for `row`, a rectangle drawn in the
// last frame (the keyboard-focused row, say), to lie inside the list area;
// a row taller than the area is aligned with its top.
void keep_visible_in_sidebar(WindowState& win, ui::Rect row);

// The scroll offset clamped to what a list of `content_height` allows in
// `list` (records both for the input side); returns the offset to draw with.
double settle_sidebar_scroll(WindowState& win, ui::Rect list, double content_height);

// The thin bar at the list's right edge while the list overflows.
void draw_sidebar_scroll_indicator(Frame& frame, ui::Rect list, double content_height, double scroll);

} // namespace chat_ui
