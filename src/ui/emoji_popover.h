#pragma once

// The emoji popover: inserts an emoji into the active composer, or reacts
// with it to a message when a reaction target is set.

#include "src/ui/view_frame.h"

#include <array>
#include <span>
#include <string_view>

namespace chat_ui {

struct EmojiSection {
    std::string_view label;
    std::span<std::string_view const> emoji;
};

std::span<EmojiSection const> emoji_sections();

inline constexpr double emoji_popover_width = 320;
inline constexpr double emoji_popover_height = 617.7142857142857;
inline constexpr double emoji_cell_pitch = 296.0 / 7.0;

// Where the popover hanging from `anchor` sits inside `content`.
ui::Rect emoji_popover_rect(ui::Point anchor, ui::Rect content);

// Draws the popover (with its dismissing backdrop region) when it is open.
void draw_emoji_popover(Frame& frame);

} // namespace chat_ui
