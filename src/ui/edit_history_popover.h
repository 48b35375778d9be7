#pragma once

// The edit-history popover: every kept version of an edited message, the
// current one first, hanging from the "(edited) · view history" link.

#include "src/ui/view_frame.h"

#include <string>
#include <vector>

namespace chat_ui {

inline constexpr double edit_history_width = 380;
inline constexpr double edit_history_text_width = 352;

struct HistoryVersion {
    std::string label; // "Now · 09:41", "Edited · 09:30"
    std::string_view text;
    bool current = false;
};

// The current text first, then the earlier versions from the newest to the
// oldest.
std::vector<HistoryVersion> history_versions(document::Message const& msg);

// Where a popover `height` tall, hanging from `anchor`, sits inside `content`.
ui::Rect edit_history_rect(ui::Point anchor, ui::Rect content, double height);

// Draws the popover (with its dismissing backdrop region) while a message's
// history is asked for. A history whose message left the channel is closed
// here, so no popover state outlives what it shows.
void draw_edit_history_popover(Frame& frame);

} // namespace chat_ui
