/*
 * Turns an attachment record into a card: its size comes from the record's dimensions, its form
 * from the blob reference and the reading permission, and one function per form paints it. For
 * images, drawing also drives loading: the state of the blob chooses between a decoded picture and
 * a status line, and a card drawn while its bytes are being fetched asks for them again. The
 * height a row reserves and the y returned after drawing both come from attachment_card_room, so
 * the two cannot drift apart.
 */
#include "src/ui/attachment_card.h"

#include "src/platform/store/blob_requests.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/colors.h"
#include "src/platform/ui/format.h"
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/view_frame.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

namespace {

constexpr double max_card_width = 380;
constexpr double max_file_width = 360;
constexpr double max_media_height = 210;
constexpr std::string_view demo_prefix = "vuma-demo://";
constexpr std::string_view blob_prefix = "vuma-blob://";
// Both begin with the demo prefix, which sends them straight to the image store without a look at
// the blob state.
constexpr std::string_view builtin_pictures[] = { "vuma-demo://shared-shot", "vuma-demo://call-grid" };

bool is_content_key(std::string_view blob)
{
    // The parameter is an unsigned char because std::isxdigit is undefined for negative values,
    // which a plain char above 127 may have. Either case of the letters is accepted.
    return blob.size() == 64
        && std::all_of(blob.begin(), blob.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A picture of `w` by `h` (each at least 1) in at most `room` px across and
// 210 px down, keeping its aspect.
CardSize fit_picture(double room, double w, double h)
{
    // A record may carry a zero dimension; raising it to 1 keeps the divisions below defined.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    // The width is filled first and the height follows. 1600×900 in 500 px of room gives
    // 380×213.75, which is too high, so it becomes about 373×210. Small pictures are enlarged too:
    // 100×50 becomes 380×190.
    double width = std::min(room, max_card_width);
    double height = width * h / w;
    if (height > max_media_height)
        return { max_media_height * w / h, max_media_height };
    return { width, height };
}

// The room above a card; the rest of the room is below it.
double space_above(document::Attachment const& attachment, double scale)
{
    // Must stay below the total that attachment_card_room adds: 4 of 12 for a file and 8 of 24 for
    // the others, which leaves 8 and 16 below the card.
    return std::holds_alternative<document::FileAttachment>(attachment) ? 4 * scale : 8 * scale;
}

std::string dimensions(std::uint32_t w, std::uint32_t h)
{
    return std::to_string(w) + "×" + std::to_string(h);
}

// The name and the detail line of a media card, on its lower left: the name
// ends 22·s above the bottom, the detail begins just below it.
void draw_caption(ui::DrawContext& dc, Rect card, double scale, std::string_view name, std::string_view detail,
    ui::Color color, ui::Color detail_color)
{
    double x = card.x0 + 12 * std::min(scale, 1.2);
    // The room is measured from the scaled left inset and leaves 12 px on the right; both lines
    // are shortened to it.
    double room = card.x1 - x - 12;
    double base = card.y1 - 22 * scale;
    auto shown = dc.text.ellipsize(name, 12, FontWeight::Medium, room);
    dc.text.draw_text_weighted(dc.painter, shown, { x, base - dc.text.line_height(12) }, 12, FontWeight::Medium, color);
    dc.text.draw_text(dc.painter, dc.text.ellipsize(detail, 11, FontWeight::Normal, room), { x, base + 1 }, 11,
        detail_color);
}

// A darkening towards the bottom of a picture, so that the caption reads on
// any picture.
void draw_caption_scrim(ui::Painter& p, Rect card, double radius, double band)
{
    cairo_t* cr = p.native();
    double top = std::max(card.y0, card.y1 - band);
    cairo_save(cr);
    // The clip cuts the band out while the path filled is the whole rounded card, so the fade has
    // a straight top edge and still follows the card's lower corners.
    cairo_rectangle(cr, card.x0, top, card.width(), card.y1 - top);
    cairo_clip(cr);
    cairo_new_path(cr);
    p.path_rounded(card, radius);
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, top, 0, card.y1);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0.62);
    cairo_set_source(cr, fade);
    cairo_fill(cr);
    // cairo_set_source holds its own reference to the pattern, so this one has to be released
    // here.
    cairo_pattern_destroy(fade);
    // Also drops the clip, which would otherwise cut off the caption and outline drawn next.
    cairo_restore(cr);
}

void draw_denied(ui::DrawContext& dc, Rect card, double scale, std::string_view name)
{
    auto const& c = dc.theme.colors;
    ui::surface::card(dc.painter, card, 12, c.lift(0.3), dc.theme, ui::surface::Elevation::Low);
    double mid = card.center().y;
    double lock_h = dc.text.line_height(18);
    // A file card at scale 1 is 58 px high and gets the small raise, which keeps the lock near the
    // middle; taller cards have room to spread.
    double raise = card.height() > 64 ? 12 : 2;
    draw_text_centered(dc, "🔒", { card.x0, mid - raise - lock_h, card.x1, mid - raise }, 18, FontWeight::Normal,
        c.text_secondary);
    auto note = dc.text.measure("Access not granted", 12);
    double note_top = mid + 2;
    dc.text.draw_text(dc.painter, "Access not granted", { card.center().x - note.width / 2, note_top }, 12,
        c.text_secondary);
    // The name only where it clears the note: a short card has no room.
    double name_top = card.y1 - 40 * scale;
    double name_h = dc.text.line_height(11);
    // In a 58 px card at scale 1 the note starts at 31 and the name would start at 18, so the name
    // is left out. In a 210 px card they start at 107 and 170, and the name fits under a note of
    // ordinary height.
    if (name_top < note_top + note.height + 4 || name_top + name_h > card.y1 - 4)
        return;
    auto shown = dc.text.ellipsize(name, 11, FontWeight::Normal, card.width() - 24);
    double w = dc.text.measure(shown, 11).width;
    dc.text.draw_text(dc.painter, shown, { card.center().x - w / 2, name_top }, 11, c.text_secondary);
}

void draw_image(Frame& f, document::ImageAttachment const& image, Rect card)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double s = f.win.scale;
    auto picture = attachment_card_picture(f.data.images, image.blob);
    std::string name = "🖼  " + image.name;
    std::string size = dimensions(image.w, image.h);
    // Over a picture the caption is white whatever the theme, since the scrim beneath it is dark.
    // The placeholder further down has no scrim and uses the theme's text colours.
    if (picture.image) {
        ui::image_store::paint_image_cover(p, *picture.image, card, 12);
        draw_caption_scrim(p, card, 12, std::min(card.height(), 56 * s));
        p.stroke_rounded(card, 12, 1, ui::Colors::hairline_on(c.surface));
        auto white = ui::Color::rgb(0xffffff);
        draw_caption(dc, card, s, name, size, white, white.with_alpha(0.82f));
        return;
    }
    p.fill_rounded(card, 12, c.lift(0.3));
    p.stroke_rounded(card, 12, 1, ui::Colors::hairline_on(c.surface));
    auto centre = card.center();
    p.fill_circle(centre, 20, c.lift(0.72));
    draw_text_centered(dc, "🖼", { centre.x - 20, centre.y - 20, centre.x + 20, centre.y + 20 }, 18,
        FontWeight::Normal, c.text_primary);
    auto status = dc.text.ellipsize(picture.status, 11, FontWeight::Normal, card.width() - 24);
    double w = dc.text.measure(status, 11).width;
    dc.text.draw_text(p, status, { centre.x - w / 2, centre.y + 28 }, 11, c.text_secondary);
    draw_caption(dc, card, s, name, size, c.text_primary, c.text_secondary);
}

void draw_video(Frame& f, document::VideoAttachment const& video, Rect card)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double s = f.win.scale;
    // A poster of two tones: the frame above, the caption's ground below.
    p.fill_rounded(card, 12, c.lift(0.12));
    double half = card.y0 + card.height() / 2;
    p.fill_rounded({ card.x0, card.y0, card.x1, half }, 12, c.lift(0.35));
    // The rounded fill above also rounds its lower corners, where the two tones meet. This strip
    // squares them, and the maximum keeps it inside a very short card.
    p.fill_rect({ card.x0, std::max(card.y0, half - 12), card.x1, half }, c.lift(0.35));
    auto centre = card.center();
    double disc = 25 * std::min(s, 1.3);
    p.fill_circle(centre, disc, c.lift(0.72));
    draw_text_centered(dc, "▶", { centre.x - disc, centre.y - disc, centre.x + disc, centre.y + disc }, 20,
        FontWeight::Normal, c.text_primary);
    p.stroke_rounded(card, 12, 1, ui::Colors::hairline_on(c.surface));
    std::string size = ui::format::bytes(video.size);
    // Dimensions are given only when both are known; otherwise the word "video" takes their place.
    std::string detail = video.w && video.h ? dimensions(video.w, video.h) + " · " + size : "video · " + size;
    draw_caption(dc, card, s, "🎬  " + video.name, detail, c.text_primary, c.text_secondary);
}

std::string file_detail(document::FileAttachment const& file)
{
    std::string size = ui::format::bytes(file.size);
    auto dot = file.name.rfind('.');
    // Only what follows the last dot counts: "notes.tar.gz" gives "GZ". A name with no dot, or one
    // that ends in a dot, shows the size alone.
    if (dot == std::string::npos || dot + 1 == file.name.size())
        return size;
    std::string ext = file.name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    return ext + " · " + size;
}

void draw_file(Frame& f, document::FileAttachment const& file, Rect card)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double s = f.win.scale;
    p.fill_rounded(card, 10, c.lift(0.35));
    p.stroke_rounded(card, 10, 1, ui::Colors::hairline_on(c.surface));
    double tile = 38 * s;
    double cy = card.center().y;
    Rect icon { card.x0 + 10, cy - tile / 2, card.x0 + 10 + tile, cy + tile / 2 };
    p.fill_rounded(icon, 8, c.lift(0.72));
    draw_text_centered(dc, "📄", icon, 16, FontWeight::Normal, c.text_primary);
    double tx = icon.x1 + 12;
    auto name = dc.text.ellipsize(file.name, 13.5, FontWeight::Medium, card.width() - 70);
    dc.text.draw_text_weighted(p, name, { tx, cy - dc.text.line_height(13.5) }, 13.5, FontWeight::Medium,
        c.text_primary);
    dc.text.draw_text(p, file_detail(file), { tx, cy + 2 }, 11, c.text_secondary);
}

} // namespace

CardSize attachment_card_size(document::Attachment const& attachment, double width, double scale)
{
    if (auto const* image = std::get_if<document::ImageAttachment>(&attachment))
        return fit_picture(width, image->w, image->h);
    if (auto const* video = std::get_if<document::VideoAttachment>(&attachment)) {
        // Unknown dimensions fall back to 16:9, so 320 px of room gives a 320×180 poster.
        if (video->w && video->h)
            return fit_picture(width, video->w, video->h);
        return fit_picture(width, 16, 9);
    }
    return { std::min(width, max_file_width), 58 * scale };
}

double attachment_card_room(document::Attachment const& attachment, double width, double scale)
{
    bool file = std::holds_alternative<document::FileAttachment>(attachment);
    // The margins of space_above are included here. A file at scale 1 keeps 58 + 12 = 70 px.
    return attachment_card_size(attachment, width, scale).height + (file ? 12 : 24) * scale;
}

bool is_builtin_picture(std::string_view blob)
{
    return std::find(std::begin(builtin_pictures), std::end(builtin_pictures), blob) != std::end(builtin_pictures);
}

CardForm attachment_card_form(document::Attachment const& attachment, bool readable)
{
    auto const& blob = document::attachment_blob(attachment);
    // The demo seed's video and notes carry "demo:" references: built-in
    // content as the two pictures are, whose cards need no bytes.
    if (!readable || !(is_content_key(blob) || is_builtin_picture(blob) || blob.starts_with("demo:")))
        return CardForm::Denied;
    // The numbers follow the order of the alternatives in the Attachment variant.
    // draw_attachment_card calls std::get for the form chosen here, which throws if the two
    // disagree, so reordering the variant means changing this switch.
    switch (attachment.index()) {
    case 0:
        return CardForm::Image;
    case 1:
        return CardForm::Video;
    default:
        return CardForm::File;
    }
}

CardPicture attachment_card_picture(ui::ImageStore* images, std::string_view blob)
{
    auto uri = document::display_uri(blob);
    // Tries the image store and falls back to a status line. The lines are string literals, which
    // matters because CardPicture only holds a view of them.
    auto from_store = [&](std::string_view loading) -> CardPicture {
        if (!images)
            return { nullptr, loading };
        if (auto image = images->get(uri))
            return { std::move(image), {} };
        // Bytes that do not decode stay a placeholder, never a broken card.
        if (images->state(uri) == ui::ImageState::Failed)
            return { nullptr, "Image can't be shown" };
        return { nullptr, loading };
    };
    if (blob.starts_with(demo_prefix))
        return from_store("Loading image…");
    // Shared content is decoded only once it is held: asking the image store
    // earlier would only record a failure to load.
    auto key = std::string_view(uri).substr(blob_prefix.size());
    switch (store::blob_state(key)) {
    case store::LoadState::Held:
        return from_store("Decoding image…");
    case store::LoadState::Fetching:
        // Repeated on every call while the blob is being fetched, so a card that stays on screen
        // keeps its request going.
        store::request_blob(key);
        return { nullptr, "Loading shared image…" };
    case store::LoadState::Unavailable:
        break;
    }
    return { nullptr, "Shared image unavailable" };
}

double draw_attachment_card(Frame& f, document::Attachment const& attachment, double x, double top, double width)
{
    double s = f.win.scale;
    auto size = attachment_card_size(attachment, width, s);
    double card_top = top + space_above(attachment, s);
    Rect card { x, card_top, x + size.width, card_top + size.height };
    auto& p = f.dc.painter;
    // Paired with the restore at the end, so that the clip ends with this card.
    p.save();
    // Text of a card never spills onto the row around it, however small the
    // card.
    p.clip_rect(card.inset(-8));
    switch (attachment_card_form(attachment, f.data.content_readable)) {
    case CardForm::Denied:
        // A denied card still passes the attachment's name on; draw_denied shows it if there is
        // room.
        draw_denied(f.dc, card, s, document::attachment_name(attachment));
        break;
    case CardForm::Image:
        draw_image(f, std::get<document::ImageAttachment>(attachment), card);
        break;
    case CardForm::Video:
        draw_video(f, std::get<document::VideoAttachment>(attachment), card);
        break;
    case CardForm::File:
        draw_file(f, std::get<document::FileAttachment>(attachment), card);
        break;
    }
    p.restore();
    return top + attachment_card_room(attachment, width, s);
}

} // namespace chat_ui
