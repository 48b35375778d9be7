#pragma once

// The message list's scroll position, kept as a distance above the newest
// message so that new messages can follow the reader or leave them in place.

#include "src/platform/ui/event.h"
#include "src/ui/view_state.h"

#include <optional>

namespace chat_ui {

inline constexpr double wheel_line_px = 44;

// Applies one wheel event (lines count 44 px each).
void apply_wheel(ViewState& view, ui::Event const& wheel);

// Keyboard scrolling: `px` up (positive, towards older messages) or down,
// and straight to the oldest or the newest message.
void scroll_by(ViewState& view, double px);
void scroll_to_oldest(ViewState& view);
void scroll_to_latest(ViewState& view);

// Settles the offset for a frame whose content is `content_height` tall in
// a viewport of `viewport_height`. `reveal_offset` is the offset that centres
// the message of a pending reveal, when there is one. `moved_below_anchor`:
// how much the content below the row the reader looks at grew since the
// offset was last settled; a reader away from the newest message keeps
// seeing the same rows. Without it, all growth counts as below (new
// messages arrive at the end). Returns the offset.
double settle_scroll(ViewState& view, double content_height, double viewport_height,
    std::optional<double> reveal_offset, std::optional<double> moved_below_anchor = std::nullopt);

} // namespace chat_ui
