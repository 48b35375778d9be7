#pragma once

// The left flap: the workspace rail (inbox and workspace buttons) and the
// sidebar with the workspace's categories, channels, voice participants and
// the identity bar.

#include "src/ui/view_frame.h"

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

} // namespace chat_ui
