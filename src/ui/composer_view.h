#pragma once

// The composer card: the text input with its attach, emoji and send buttons,
// or the view-only notice when the workspace may not be written.

#include "src/ui/view_frame.h"

namespace ui {
class TextInput;
}

namespace chat_ui {

enum class AttachButton {
    Hidden,
    Shown,
};

// Draws the composer in `rect`, lays out and draws `input` inside it, and
// registers `focus_kind` over the card. Returns the input's rectangle.
ui::Rect draw_composer(Frame& frame, ui::Rect rect, ui::TextInput& input, bool focused, AttachButton attach,
    HitKind focus_kind);

void draw_view_only_notice(Frame& frame, ui::Rect rect);

} // namespace chat_ui
