/*
 * Paints the composer card and registers its click regions, or paints a notice in its place. The
 * card is divided from both ends inward: the optional attach button fixes the text's left edge,
 * the send and emoji buttons fix its right edge, and the input gets what remains. The input
 * receives its focus and rectangle before it draws itself.
 */
#include "src/ui/composer_view.h"

#include "src/platform/base/trim.h"
#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"

#include <algorithm>

namespace chat_ui {

using ui::Rect;

namespace {

ui::ButtonState state_for(Frame const& f, Rect r)
{
    return f.hovered(r) ? ui::ButtonState::Hovered : ui::ButtonState::Normal;
}

} // namespace

Rect draw_composer(Frame& f, Rect rect, ui::TextInput& input, bool focused, AttachButton attach, HitKind focus_kind)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    auto& p = dc.painter;
    ui::surface::shadow(p, rect, 14, dc.theme, ui::surface::Elevation::Low);
    p.fill_rounded(rect, 14, c.input);
    if (focused)
        p.stroke_rounded(rect, 14, 1.6, c.focus);
    else
        p.stroke_rounded(rect, 14, 1.0, ui::surface::edge_on(c.input));
    // The card's region is registered before those of the buttons lying on it; keep that order,
    // from the large area to the controls inside it.
    f.hit(rect, focus_kind);

    double h = s.chip_height;
    double cy = rect.center().y;
    double text_left = rect.x0 + s.s4;
    if (attach == AttachButton::Shown) {
        Rect button { rect.x0 + s.s3, cy - h / 2, rect.x0 + s.s3 + h, cy + h / 2 };
        ui::Button { "+", 20, 8, ui::ButtonStyle::Ghost }.paint(p, dc.text, dc.theme, button, state_for(f, button));
        f.hit(button, HitKind::Attach);
        text_left = button.x1 + s.s3;
    }
    text_left -= s.s1;
    Rect send { rect.x1 - s.s3 - 44, cy - h / 2, rect.x1 - s.s3, cy + h / 2 };
    // Text of nothing but spaces counts as empty: the button is drawn disabled and without hover.
    // Its region is registered all the same, so a Send hit does not prove there is text.
    bool has_text = !base::trim_unicode_space(input.text()).empty();
    ui::Button { "➤", 16, 9, has_text ? ui::ButtonStyle::Primary : ui::ButtonStyle::Disabled }.paint(p, dc.text,
        dc.theme, send, has_text ? state_for(f, send) : ui::ButtonState::Normal);
    f.hit(send, HitKind::Send);
    Rect emoji { send.x0 - s.s2 - h, cy - h / 2, send.x0 - s.s2, cy + h / 2 };
    if (f.hovered(emoji))
        p.fill_rounded(emoji, 8, c.lift(0.55));
    draw_text_centered(dc, "🙂", emoji, 16, ui::FontWeight::Normal, c.text_secondary);
    f.hit(emoji, HitKind::ComposerEmoji, {}, {}, { emoji.x0 - 140, rect.y0 - 8 });

    double right = emoji.x0 - s.s2;
    double top = rect.y0 + s.s1;
    double bottom = rect.y1 - s.s1;
    // An empty input is measured as a line of sample letters, so it has a line's height before
    // anything is typed.
    std::string_view measured = input.text().empty() ? std::string_view("Ag") : std::string_view(input.text());
    double text_h = dc.text
                        .measure_wrapped(measured, 15, ui::FontWeight::Normal, std::max(right - text_left - 22, 40.0))
                        .height;
    // The area follows the wrapped text up to the card's inner height and is centred there. With
    // 60 available, a text of 20 and 8 of padding on each side, it is 36 high and starts 12 below
    // `top`.
    double area_h = std::min(text_h + 2 * s.s2, bottom - top);
    double area_top = top + (bottom - top - area_h) / 2;
    Rect area { text_left, area_top, right, area_top + area_h };
    input.set_focus(focused ? ui::Focus::Focused : ui::Focus::Unfocused);
    input.apply_layout_external(area);
    input.draw(p, dc.text, dc.theme);
    return area;
}

void draw_view_only_notice(Frame& f, Rect rect)
{
    auto& dc = f.dc;
    dc.painter.fill_rounded(rect, 14, dc.theme.colors.lift(0.35));
    draw_text_vcentered(dc, "🔒 View-only access to this workspace", rect.x0 + 16, rect.center().y, 14,
        ui::FontWeight::Normal, dc.theme.colors.text_secondary);
}

} // namespace chat_ui
