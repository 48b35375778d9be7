#pragma once

// Small drawing recipes several views share.

#include "src/document/records.h"
#include "src/platform/ui/color.h"
#include "src/platform/ui/font_weight.h"
#include "src/platform/ui/geometry.h"

#include <optional>
#include <string_view>

namespace ui {
struct DrawContext;
}

namespace chat_ui {

// The avatar of radius `r` at `center`, with the presence dot on its lower
// right when `status` is given.
void draw_avatar(ui::DrawContext& dc, ui::Point center, double r, ui::Color color, std::string_view initials,
    std::optional<document::PersonStatus> status, ui::Color ring_fill);

ui::Color presence_color(ui::DrawContext const& dc, document::PersonStatus status);

// Text vertically centred on `center_y`, starting at `x`. Returns its width.
double draw_text_vcentered(ui::DrawContext& dc, std::string_view text, double x, double center_y, double size,
    ui::FontWeight weight, ui::Color color);
// Text centred in `box`.
void draw_text_centered(ui::DrawContext& dc, std::string_view text, ui::Rect box, double size, ui::FontWeight weight,
    ui::Color color);

} // namespace chat_ui

namespace chat_ui {

// WCAG contrast ratio of two opaque colours.
double contrast_ratio(ui::Color a, ui::Color b);
// `color` moved towards black or white until it reaches `min_ratio` against
// `background`; `fallback` when no mix does better.
ui::Color ensure_contrast(ui::Color color, ui::Color background, double min_ratio, ui::Color fallback);

} // namespace chat_ui
