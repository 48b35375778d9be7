#pragma once

// The middle column: the channel header with its chips, the message list
// grouped by author with the day label, reactions, edit links and thread
// summaries, the empty-channel placeholder and the jump pill.

#include "src/ui/message_layout_cache.h"
#include "src/ui/message_list_model.h"
#include "src/ui/view_frame.h"

namespace ui {
class TextInput;
}

namespace chat_ui {

inline constexpr double header_height_base = 60;

// Draws the header across [left, right] and returns its bottom.
double draw_conversation_header(Frame& frame, double left, double right);

// Draws the list clipped to `list`, with the inline editor in `edit_input`;
// `model` keeps the rows and their heights from frame to frame.
// The inline edit box of a message being edited: the input, its hint and
// the Save and Cancel buttons, from `top` with a body `body` tall; returns
// the bottom of what it drew.
double draw_edit_box(Frame& frame, ui::TextInput& edit_input, double left, double width, double top, double body);

void draw_message_list(Frame& frame, ui::Rect list, ui::TextInput& edit_input, MessageListModel& model,
    MessageLayoutCache& cache);

} // namespace chat_ui
