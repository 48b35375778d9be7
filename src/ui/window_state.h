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
    std::optional<std::string> editing_message;
    std::optional<RenameTarget> renaming; // the sidebar draws the editor in place of the name

    // The last complete frame's regions; input resolves against these.
    std::vector<HitRegion> hit_regions;
    std::optional<std::size_t> keyboard_focus; // index into focusable_regions()
    ui::Point pointer;
    ui::TooltipHost tooltips;
    ui::Rect header_rect; // for the header tooltip
    ui::Rect list_rect;   // the message list of the last frame (page scrolling)
    std::string header_tooltip;

    // The regions that take keyboard focus, in registration order.
    std::vector<HitRegion const*> focusable_regions() const;
    bool any_popover_open() const { return emoji_picker_open || attach_picker_open || edit_history_target; }
};

} // namespace chat_ui
