#pragma once

// The accessible name of every clickable element: what a screen reader
// announces for it, and what its hover tooltip says.

#include "src/ui/view_frame.h"

#include <string>

namespace chat_ui {

// Whether the local user reacted to the message `target.id` with the emoji
// `target.extra` (a Reaction target).
bool reacted_by_me(HitTarget const& target, ViewData const& data);

// Empty for targets without an accessible form (message rows, drag
// handles, scrims).
std::string accessible_label(HitTarget const& target, ViewData const& data, ViewState const& view,
    std::string_view context_workspace);

} // namespace chat_ui
