#pragma once

#include "src/platform/ui/color.h"
#include "src/platform/ui/geometry.h"

#include <string>
#include <string_view>

namespace ui {

class Painter;
class TextRenderer;
class Theme;

class Avatar {
public:
    // Upper-cased initials: the first letters of the first and last words of
    // a name of several words, the first two letters of a one-word name, ""
    // for a blank name. Letters are whole characters, never cut bytes.
    static std::string initials_for_name(std::string_view name);

    // A filled circle of `radius` centred at `center` with the initials in
    // the most readable ink for `color`.
    static void draw_at(Painter& painter, TextRenderer& text, Theme const& theme, Point center, double radius,
        Color color, std::string_view initials);
};

} // namespace ui
