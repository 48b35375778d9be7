/*
 * Draws the popover of files that can be shared and the status pill shown above the composer. Both
 * are laid out afresh from the composer's rectangle on each call, and nothing is kept between
 * frames. The picker registers its click regions while it paints, the dismissing backdrop first
 * and the rows after it, so what is drawn and what can be pressed come from the same rectangles.
 * Both colour a status by the same word test.
 */
#include "src/ui/attach_picker.h"

#include "src/document/attachment.h"

#include "src/platform/ui/colors.h"
#include "src/platform/ui/format.h"
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"

#include <algorithm>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

namespace {

// Shown in an empty list and also compared with the incoming status, so the caller's loading
// message must match it byte for byte to be recognised.
constexpr std::string_view loading_text = "Loading attachments…";


// The video flag wins over the name: the extension is looked at only for entries not marked as
// video.
std::string_view icon_for(PickerEntry const& entry)
{
    if (entry.video)
        return "🎬";
    if (document::has_image_extension(entry.name))
        return "🖼";
    return "📄";
}

} // namespace

std::size_t picker_rows(double scale)
{
    // Both bounds are inclusive. Rows are 52·scale high, so six at 1.0 and four at 1.5 both take
    // 312 px.
    return scale <= 1.15 ? 6 : scale <= 1.5 ? 4 : 2;
}

bool is_alert_status(std::string_view text)
{
    // The match is case-sensitive and may fall anywhere in the text, so the wording of a status
    // decides its colour.
    return text.find("failed") != std::string_view::npos || text.find("cancelled") != std::string_view::npos;
}

void draw_attachment_status(Frame& f, Rect composer, std::string_view status, double alpha)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    // A counter-exhausted status ends in a line break; one line is shown.
    auto line = std::string(status.substr(0, status.find('\n')));
    line = dc.text.ellipsize(line, 11.5, FontWeight::Normal, std::max(60.0, composer.width() - 40));
    auto size = dc.text.measure(line, 11.5);
    double h = size.height + 10;
    // Right-aligned with the composer and growing to the left: 12 px of padding on each side of
    // the text, and a gap of 8 px below.
    Rect pill { composer.x1 - size.width - 24, composer.y0 - 8 - h, composer.x1, composer.y0 - 8 };
    auto a = static_cast<float>(alpha);
    p.fill_rounded(pill, h / 2, c.panel.scaled_alpha(0.96f * a));
    p.stroke_rounded(pill, h / 2, 1, ui::Colors::hairline_on(c.panel).scaled_alpha(a));
    // The colour is taken from the whole status, so an alert word lost to the ellipsis or the line
    // cut still counts.
    dc.text.draw_text(p, line, { pill.x0 + 12, pill.y0 + 5 },
        11.5, (is_alert_status(status) ? c.danger : c.text_secondary).scaled_alpha(a));
}

void draw_attach_picker(Frame& f, Rect composer, AttachPickerView const& picker)
{
    if (!f.win.attach_picker_open)
        return;
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    auto const& content = f.win.content;
    double s = f.win.scale;
    std::size_t rows = picker_rows(s);
    std::size_t n = picker.entries.size();

    f.hit(content, HitKind::Dismiss);
    // Growth with the scale stops at 1.25, or 450 px. A narrow window takes the width down
    // further, but not below 220.
    double width = std::max(220.0, std::min(360 * std::min(s, 1.25), content.width() - 24));
    // The upper bound is raised to the lower one where the window is too narrow, as std::clamp is
    // undefined when its bounds cross.
    double left = std::clamp(composer.x0, content.x0 + 12, std::max(content.x0 + 12, content.x1 - width - 12));
    // Nine entries at scale 1 show six rows: 320 px of list and 20 for the "more" line, which
    // makes the card 404 px high.
    double list_h = n > 0 ? 52 * s * static_cast<double>(std::min(n, rows)) + 8 : 46 * s;
    double more_h = n > rows ? 20 * s : 0;
    double height = 56 * s + list_h + more_h + 8;
    double bottom = composer.y0 - 10;
    double top = std::max(bottom - height, content.y0 + 12);
    Rect box { left, top, left + width, top + height };
    ui::surface::card(p, box, 14, c.panel, dc.theme, ui::surface::Elevation::Raised);

    dc.text.draw_text_weighted(p, "Share a file", { box.x0 + 14, box.y0 + 12 }, 13.5, FontWeight::Semibold,
        c.text_primary);
    auto count = std::to_string(n);
    double cw = dc.text.measure(count, 11.5).width;
    dc.text.draw_text(p, count, { box.x1 - 14 - cw, box.y0 + 14 }, 11.5, c.text_secondary);
    // The loading message is kept out of the heading, because the body of an empty list already
    // says it.
    bool pending_loading = picker.listing_pending && picker.status && *picker.status == loading_text;
    if (picker.status && !pending_loading) {
        auto line = dc.text.ellipsize(*picker.status, 10.5, FontWeight::Normal, width - 28);
        dc.text.draw_text(p, line, { box.x0 + 14, box.y0 + 33 * s }, 10.5,
            is_alert_status(*picker.status) ? c.danger : c.text_secondary);
    }
    double sep = box.y0 + 56 * s - 4;
    p.line({ box.x0 + 12, sep }, { box.x1 - 12, sep }, 1, ui::Colors::hairline_on(c.panel));

    double y = box.y0 + 56 * s;
    if (n == 0) {
        std::string text = picker.listing_pending ? std::string(loading_text)
                                                  : "No attachments in " + std::string(picker.directory);
        text = dc.text.ellipsize(text, 12.5, FontWeight::Normal, width - 28);
        draw_text_vcentered(dc, text, box.x0 + 14, y + 23 * s, 12.5, FontWeight::Normal, c.text_secondary);
        return;
    }
    for (std::size_t i = 0; i < std::min(n, rows); ++i) {
        auto const& entry = picker.entries[i];
        Rect row { box.x0 + 8, y + 4, box.x1 - 8, y + 52 * s };
        // The pointer and the arrow keys share one highlight. During an import neither shows,
        // matching the click region left out below.
        if ((f.hovered(row) || picker.highlight == i) && !picker.import_pending)
            p.fill_rounded(row, 10, c.lift(0.35));
        if (!picker.import_pending)
            f.hit(row, HitKind::AttachPick, entry.path);
        double tile = 36 * s;
        Rect thumb { row.x0 + 6, row.center().y - tile / 2, row.x0 + 6 + tile, row.center().y + tile / 2 };
        p.fill_rounded(thumb, 8, c.lift(0.55));
        p.stroke_rounded(thumb, 8, 1, ui::Colors::hairline_on(c.panel));
        std::shared_ptr<ui::Image const> picture;
        if (!entry.video && document::has_image_extension(entry.name) && f.data.images)
            picture = f.data.images->get(entry.path);
        // Without a picture, whether the entry is no image or the store has none to give, the tile
        // falls back to the icon.
        if (picture) {
            ui::image_store::paint_image_cover(p, *picture, thumb, 8);
            // The picture covers the outline drawn with the tile, so it is stroked again.
            p.stroke_rounded(thumb, 8, 1, ui::Colors::hairline_on(c.panel));
        } else {
            draw_text_centered(dc, icon_for(entry), thumb, 16, FontWeight::Normal, c.text_primary);
        }
        double tx = thumb.x1 + 12;
        auto name = dc.text.ellipsize(entry.name, 13.5, FontWeight::Medium, row.x1 - 10 - tx);
        dc.text.draw_text_weighted(p, name, { tx, row.center().y - 17 }, 13.5, FontWeight::Medium, c.text_primary);
        dc.text.draw_text(p, ui::format::bytes(entry.size), { tx, row.center().y + 3 }, 11, c.text_secondary);
        y += 52 * s;
    }
    if (n > rows) {
        auto more = "+" + std::to_string(n - rows) + " more in the workspace";
        dc.text.draw_text(p, more, { box.x0 + 14, y + 10 }, 11, c.text_secondary);
    }
}

} // namespace chat_ui
