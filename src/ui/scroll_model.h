#pragma once

// The message list's scroll position, kept as a distance above the newest
// message so that new messages can follow the reader or leave them in place.

#include "src/actions/view_state.h"
#include "src/platform/ui/event.h"

#include <optional>

namespace chat_ui {

inline constexpr double wheel_line_px = 44;

// Applies one wheel event (lines count 44 px each).
void apply_wheel(chat_actions::ViewState& view, ui::Event const& wheel);

// Settles the offset for a frame whose content is `content_height` tall in
// a viewport of `viewport_height`. `reveal_offset` is the offset that centres
// the message of a pending reveal, when there is one. Returns the offset.
double settle_scroll(chat_actions::ViewState& view, double content_height, double viewport_height,
    std::optional<double> reveal_offset);

} // namespace chat_ui
