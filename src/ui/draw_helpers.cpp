/*
 * Places avatars, presence dots and single strings through the painter and text renderer,
 * measuring each string first to find its position. A separate group works on colours alone:
 * channels become a relative luminance, two luminances become a contrast ratio, and a stepwise
 * search uses that ratio to find a readable variant of a colour. The helpers keep no state of
 * their own between calls.
 */
#include "src/ui/draw_helpers.h"

#include "src/platform/ui/app.h"
#include "src/platform/ui/avatar.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <cmath>

namespace chat_ui {

ui::Color presence_color(ui::DrawContext const& dc, document::PersonStatus status)
{
    auto const& c = dc.theme.colors;
    switch (status) {
    case document::PersonStatus::Online:
        return c.success;
    case document::PersonStatus::Idle:
        return c.warning;
    case document::PersonStatus::Dnd:
        return c.danger;
    case document::PersonStatus::Offline:
        return c.offline;
    }
    // Reached only by a value outside the four enumerators, which then counts as offline.
    return c.offline;
}

void draw_avatar(ui::DrawContext& dc, ui::Point center, double r, ui::Color color, std::string_view initials,
    std::optional<document::PersonStatus> status, ui::Color ring_fill)
{
    ui::Avatar::draw_at(dc.painter, dc.text, dc.theme, center, r, color, initials);
    if (!status)
        return;
    ui::Point dot { center.x + 0.72 * r, center.y + 0.72 * r };
    // The ring goes first and is 2 units wider, so the dot painted over it keeps a visible rim.
    // With r = 20 the centre lies 14.4 right and down, the ring radius is 8.4 and the dot radius
    // 6.4.
    dc.painter.fill_circle(dot, 0.32 * r + 2, ring_fill);
    dc.painter.fill_circle(dot, 0.32 * r, presence_color(dc, *status));
}

double draw_text_vcentered(ui::DrawContext& dc, std::string_view text, double x, double center_y, double size,
    ui::FontWeight weight, ui::Color color)
{
    auto measured = dc.text.measure_weighted(text, size, weight);
    dc.text.draw_text_weighted(dc.painter, text, { x, center_y - measured.height / 2 }, size, weight, color);
    return measured.width;
}

void draw_text_centered(ui::DrawContext& dc, std::string_view text, ui::Rect box, double size, ui::FontWeight weight,
    ui::Color color)
{
    auto measured = dc.text.measure_weighted(text, size, weight);
    dc.text.draw_text_weighted(dc.painter, text,
        { box.x0 + (box.width() - measured.width) / 2, box.y0 + (box.height() - measured.height) / 2 }, size, weight,
        color);
}

} // namespace chat_ui

namespace chat_ui {

namespace {

double channel_luminance(float v)
{
    // Undoes the sRGB transfer curve for a channel in 0 to 1; near black the curve is a straight
    // line.
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(ui::Color c)
{
    return 0.2126 * channel_luminance(c.r) + 0.7152 * channel_luminance(c.g) + 0.0722 * channel_luminance(c.b);
}

} // namespace

double contrast_ratio(ui::Color a, ui::Color b)
{
    double la = luminance(a);
    double lb = luminance(b);
    // The larger luminance goes on top, so argument order does not matter, and 0.05 keeps the
    // divisor above zero: black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ui::Color ensure_contrast(ui::Color color, ui::Color background, double min_ratio, ui::Color fallback)
{
    if (contrast_ratio(color, background) >= min_ratio)
        return color;
    // The target opposite to the background is tried first, as it usually needs the smaller shift;
    // the other follows only if all 24 steps miss.
    bool light_background = luminance(background) >= 0.5;
    ui::Color first = light_background ? ui::Color::rgb(0x000000) : ui::Color::rgb(0xffffff);
    ui::Color second = light_background ? ui::Color::rgb(0xffffff) : ui::Color::rgb(0x000000);
    ui::Color best = color;
    double best_ratio = contrast_ratio(color, background);
    for (auto target : { first, second }) {
        for (int step = 1; step <= 24; ++step) {
            ui::Color mixed = color.mix(target, static_cast<float>(step) / 24.0f);
            // Luminance ignores alpha, so restoring the original alpha leaves the ratio
            // unaffected.
            mixed.a = color.a;
            double ratio = contrast_ratio(mixed, background);
            if (ratio >= min_ratio)
                return mixed;
            if (ratio > best_ratio) {
                best = mixed;
                best_ratio = ratio;
            }
        }
    }
    // No mix reached min_ratio; the fallback wins only if strictly better than the best colour
    // seen, and may itself miss the minimum.
    return contrast_ratio(fallback, background) > best_ratio ? fallback : best;
}

} // namespace chat_ui
