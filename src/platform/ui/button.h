#pragma once

// A push button as a record: the caller owns it, lays it out, registers its
// hit region and asks it to paint itself each frame.

#include "src/platform/ui/geometry.h"

#include <string>

namespace ui {

class Painter;
class TextRenderer;
class Theme;

enum class ButtonStyle {
    Secondary,   // a quiet lifted fill
    Primary,     // accent fill
    Disabled,    // dimmed, not actionable
    Destructive, // danger fill
    Ghost,       // no fill until hovered
};

enum class ButtonState {
    Normal,
    Hovered,
    Pressed,
};

struct Button {
    std::string label;
    double text_size = 13;
    double radius = 8;
    ButtonStyle style = ButtonStyle::Secondary;

    // Labels that are one of "➤", "✕", "+", "＋", "☰" are drawn as icons.
    void paint(Painter& painter, TextRenderer& text, Theme const& theme, Rect rect,
        ButtonState state = ButtonState::Normal) const;
};

} // namespace ui
