#pragma once

// The left flap: the workspace rail (inbox and workspace buttons) and the
// sidebar with the workspace's categories, channels, voice participants and
// the identity bar.

#include "src/ui/view_frame.h"

namespace chat_ui {

// Draws the rail and sidebar with their left edge at `x` (the left flap's
// position) and registers their targets.
void draw_sidebar(Frame& frame, double x);

// Sum of every channel's unread count, in every workspace.
std::uint64_t total_unread(std::span<document::Channel const> channels);

} // namespace chat_ui
