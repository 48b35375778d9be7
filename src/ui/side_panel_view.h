#pragma once

// The right flap: the thread of the open message with its composer, or the
// people of the workspace. A basic form that the people and thread panels
// grow from.

#include "src/ui/view_frame.h"

namespace ui {
class TextInput;
}

namespace chat_ui {

void draw_side_panel(Frame& frame, ui::Rect panel, ui::TextInput& thread_input);

} // namespace chat_ui
