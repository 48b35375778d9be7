/*
 * Draws a call either as a full stage or as a small floating panel, from the state and members
 * handed in for the frame. Both begin by merging the local user and the remote members into one
 * list of tiles, and the titles, counts, choice of presenter and layouts are all read from it. The
 * local user is its first entry, which the floating panel relies on for its preview. Click regions
 * are registered along with the painting, and the panel's own drag region comes before the
 * controls that lie on it.
 */
#include "src/ui/call_stage_view.h"

#include "src/platform/ui/colors.h"
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/call_layout.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/message_rules.h"
#include "src/ui/string_catalogue.h"

#include <algorithm>
#include <cmath>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

std::vector<CallTile> call_tiles(std::string_view me, std::span<std::string const> alias_ids,
    calls::CallState const& state, std::span<document::VoiceMember const> members)
{
    std::vector<CallTile> tiles;
    tiles.reserve(members.size() + 1);
    // Put in unconditionally, so the list is never empty and its front is the local user. There is
    // no voice detection for this entry: being unmuted counts as talking.
    tiles.push_back({ std::string(me), true, !state.muted, state.muted, state.audio_only, state.sharing });
    for (auto const& member : members) {
        // The local user may also appear among the members, under the main id or an alias. Those
        // records are skipped, or the same person would get a second tile.
        bool mine = member.user == me || std::find(alias_ids.begin(), alias_ids.end(), member.user) != alias_ids.end();
        if (mine)
            continue;
        // A talking flag is ignored while the member is muted, so a muted tile never gets the
        // talking ring.
        tiles.push_back(
            { member.user, false, member.talking && !member.muted, member.muted, member.audio_only, member.sharing });
    }
    return tiles;
}

std::optional<CallTile> presenter(std::span<CallTile const> tiles)
{
    // The first sharer in list order wins, so the local user comes before anyone else who shares.
    // The tile is returned as a copy and does not depend on the span.
    for (auto const& tile : tiles) {
        if (tile.sharing)
            return tile;
    }
    return std::nullopt;
}

std::string stage_title(std::span<CallTile const> tiles, NameContext const& names)
{
    // With three tiles and the local user sharing, this reads "3 in the call · You are sharing a
    // screen".
    std::string title = std::to_string(tiles.size()) + " in the call";
    if (auto who = presenter(tiles))
        title += " · " + (who->local ? std::string("You are") : display_name(names, who->user) + " is")
            + " sharing a screen";
    return title;
}

std::string call_summary(std::size_t tiles, std::size_t members, bool participants_open)
{
    // A label for how many people the call reaches; the transport is the
    // same either way.
    std::string mode = members < 4 ? "peer-to-peer" : "host relay";
    // From 13 tiles on the chevron stays closed even when the flag is set, matching the limit at
    // which draw_call_stage stops showing the list.
    std::string chevron = participants_open && tiles < 13 ? "▾" : "▸";
    return chevron + " " + std::to_string(tiles) + " in call · " + mode;
}

namespace {

ui::Color person_color(ViewData const& data, CallTile const& tile)
{
    if (tile.local)
        return ui::presence::palette_color(static_cast<unsigned>(data.me.color_idx));
    // Someone who is not in the people list still gets a colour, derived from the user id.
    auto const* person = find_person(data.people, tile.user);
    return ui::presence::palette_color(
        person ? static_cast<unsigned>(person->color_idx) : ui::presence::color_index_for(tile.user));
}

std::string initials_of(ViewData const& data, CallTile const& tile)
{
    if (tile.local)
        return std::string(data.me.initials);
    auto const* person = find_person(data.people, tile.user);
    return person ? person->initials : "?";
}

// A translucent pill with text, its left edge at x and its top at y; returns
// its rectangle.
Rect draw_label_pill(ui::DrawContext& dc, std::string_view text, double x, double y, double size, ui::Color ink)
{
    // The text has 8 px on either side and 4 above and below; a radius of half the height makes
    // the ends round.
    auto s = dc.text.measure_weighted(text, size, FontWeight::Medium);
    Rect pill { x, y, x + s.width + 16, y + s.height + 8 };
    dc.painter.fill_rounded(pill, pill.height() / 2, ui::Color::rgb(0x000000).with_alpha(0.55f));
    dc.text.draw_text_weighted(dc.painter, text, { x + 8, y + 4 }, size, FontWeight::Medium, ink);
    return pill;
}

// A compact tile leaves out the talking ring, the name and the "Presenting" label. The floating
// panel then draws its own outline and label over it.
struct TileStyle {
    double radius = 14;
    bool compact = false; // the floating window's small preview
};

void draw_tile(Frame& f, Rect rect, CallTile const& tile, CallView const& call, TileStyle style)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    // Scales below 1 count as 1, so the avatar limits do not shrink with a small interface.
    double scale = std::max(f.win.scale, 1.0);
    p.fill_rounded(rect, style.radius, c.lift(0.35));

    std::shared_ptr<ui::Image const> picture;
    if (tile.local) {
        picture = call.local_preview;
    } else if (auto it = call.camera_frames.find(tile.user); it != call.camera_frames.end()) {
        // The map may hold an empty pointer for a user; that is treated like a missing frame and
        // the avatar is drawn.
        picture = it->second;
    }
    if (picture) {
        ui::image_store::paint_image_cover(p, *picture, rect, style.radius);
    } else {
        double share = tile.local ? 0.20 : 0.22;
        double lo = (tile.local ? 22 : 16) * scale;
        double hi = (tile.local ? 52 : 46) * scale;
        // The limits are diameters, and the halving comes last. A remote tile 200 px high at scale
        // 1 gives 44 and so a radius of 22; a local one 400 px high gives 80, is cut to 52 and
        // gets 26.
        double r = std::clamp(rect.height() * share, lo, hi) / 2;
        double label_h = dc.text.line_height(12);
        // Raised by half of the label and its gap, so that the avatar and the label are centred as
        // one block.
        double cy = rect.center().y - (label_h + 8) / 2;
        draw_avatar(dc, { rect.center().x, cy }, r, person_color(f.data, tile), initials_of(f.data, tile), std::nullopt,
            c.lift(0.35));
        // A remote member who is not in audio-only mode but has no frame to show reads "No video"
        // rather than "Camera off".
        std::string_view label = tile.local || tile.audio_only ? "Camera off" : "No video";
        auto w = dc.text.measure(label, 12).width;
        dc.text.draw_text(p, label, { rect.center().x - w / 2, cy + r + 8 }, 12, c.text_secondary);
    }
    if (tile.talking && !style.compact)
        p.stroke_rounded(rect.inset(1.25), style.radius, 2.5, c.success);
    else
        p.stroke_rounded(rect, style.radius, 1, ui::Colors::hairline_on(c.lift(0.35)));

    if (style.compact)
        return;
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    std::string name = tile.local ? "You (host)" : display_name(names, tile.user);
    name += tile.muted ? "  🔇" : "  🎤";
    // The width left by a very narrow tile could be negative; it is held at zero.
    name = dc.text.ellipsize(name, 12, FontWeight::Medium, std::max(rect.width() - 40, 0.0));
    draw_label_pill(dc, name, rect.x0 + 10, rect.y1 - 10 - dc.text.line_height(12) - 8, 12, ui::Color::rgb(0xffffff));
    if (tile.sharing)
        draw_label_pill(dc, "Presenting", rect.x0 + 10, rect.y0 + 10, 11, ui::Color::rgb(0xffffff));
}

void draw_featured(Frame& f, Rect rect, CallTile const& who, CallView const& call)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    p.fill_rounded(rect, 14, ui::Color::rgb(0x000000).with_alpha(0.35f));
    auto it = call.screen_frames.find(who.user);
    bool local = who.local;
    // The local user gets a notice in place of the picture, even if a frame is held under that id.
    // A remote screen needs an entry that is not empty; until then the connecting line stands in.
    if (!local && it != call.screen_frames.end() && it->second) {
        ui::image_store::paint_image_cover(p, *it->second, rect, 14);
    } else if (local) {
        auto title = "You're sharing your screen";
        auto w = dc.text.measure_weighted(title, 17, FontWeight::Semibold).width;
        dc.text.draw_text_weighted(p, title, { rect.center().x - w / 2, rect.center().y - 22 }, 17,
            FontWeight::Semibold, c.text_primary);
        auto sub = "Everyone in the call sees your screen";
        auto sw = dc.text.measure(sub, 13).width;
        dc.text.draw_text(p, sub, { rect.center().x - sw / 2, rect.center().y + 4 }, 13, c.text_secondary);
    } else {
        auto text = "Connecting to the shared screen…";
        auto w = dc.text.measure(text, 14).width;
        dc.text.draw_text(p, text, { rect.center().x - w / 2, rect.center().y - 9 }, 14, c.text_secondary);
    }
    p.stroke_rounded(rect, 14, 1, ui::Colors::hairline_on(c.surface));

    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    std::string text = "Live · " + (local ? std::string("Your screen") : display_name(names, who.user) + "'s screen");
    // The 34 px are 24 before the text, which hold the dot, and 10 after it.
    double w = dc.text.measure(text, 11.5).width + 34;
    Rect badge { rect.x0 + 12, rect.y0 + 12, rect.x0 + 12 + w, rect.y0 + 36 };
    p.fill_rounded(badge, 12, ui::Color::rgb(0x000000).with_alpha(0.6f));
    p.fill_circle({ badge.x0 + 14, badge.center().y }, 4, c.danger);
    draw_text_vcentered(dc, text, badge.x0 + 24, badge.center().y, 11.5, FontWeight::Medium, ui::Color::rgb(0xffffff));
}

// The target is both what a press does and how a button is recognised when the caller names one to
// show as hovered.
struct ControlButton {
    std::string icon;
    std::string label;
    HitKind target;
    bool active = false;      // a toggle that is on (muted, deafened, camera off)
    bool destructive = false; // leave
};

void draw_control(Frame& f, Rect r, ControlButton const& b, bool with_label, double label_size = 13,
    std::optional<HitKind> shown_hovered = std::nullopt)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    // An empty `shown_hovered` equals no target, so by default the pointer alone decides. A value
    // lights that button wherever the pointer is.
    bool hover = f.hovered(r) || shown_hovered == b.target;
    // Destructive goes before active, and both keep a red fill under the pointer. Their hover is a
    // 10% mix of white instead of the stronger lift used for plain buttons.
    ui::Color fill = b.destructive ? c.danger : b.active ? c.danger.with_alpha(0.85f) : c.lift(hover ? 0.72 : 0.55);
    if (hover && (b.destructive || b.active))
        fill = fill.mix(ui::Color::rgb(0xffffff), 0.1f);
    dc.painter.fill_rounded(r, r.height() / 2, fill);
    ui::Color ink = b.destructive || b.active ? ui::Color::rgb(0xffffff) : c.text_primary;
    if (!with_label) {
        draw_text_centered(dc, b.icon, r, 15, FontWeight::Normal, ink);
    } else {
        double iw = dc.text.measure(b.icon, 15).width;
        // Labels below 13 px, as on the floating panel, sit closer to their icon.
        double gap = label_size < 13 ? 5 : 8;
        double lw = dc.text.measure_weighted(b.label, label_size, FontWeight::Medium).width;
        double x = r.center().x - (iw + gap + lw) / 2;
        draw_text_vcentered(dc, b.icon, x, r.center().y, 15, FontWeight::Normal, ink);
        draw_text_vcentered(dc, b.label, x + iw + gap, r.center().y, label_size, FontWeight::Medium, ink);
    }
    f.hit(r, b.target);
}

std::vector<ControlButton> stage_controls(calls::CallState const& state, bool share_pending, bool share_starting)
{
    // While the desktop's picker is up, and while the granted screen's
    // capture starts, the button shows the request; a second press
    // withdraws it.
    std::string share_label = state.sharing ? "Stop sharing"
        : share_starting                    ? "Starting…"
        : share_pending                     ? "Choosing…"
                                            : "Share screen";
    // The order here is the order on the bar from left to right, and the number of entries decides
    // when the bar has room for labels.
    return {
        { state.muted ? "🔇" : "🎤", lookup(state.muted ? "chat-call-unmute" : "chat-call-mute"), HitKind::CallMute,
            state.muted },
        { state.deafened ? "🔕" : "🎧", lookup(state.deafened ? "chat-call-undeafen" : "chat-call-deafen"),
            HitKind::CallDeafen, state.deafened },
        { "📷", lookup("chat-call-audio-only"), HitKind::CallAudioOnly, state.audio_only },
        { "🖥", share_label, HitKind::CallShareScreen, state.sharing || share_pending },
        { "⤡", lookup("chat-call-collapse"), HitKind::CallExpand },
        { "✕", lookup("chat-call-leave"), HitKind::CallLeave, false, true },
    };
}

// The participants, one row each, in a card at the stage's right.
void draw_participant_list(Frame& f, Rect card, std::span<CallTile const> tiles)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    ui::surface::card(dc.painter, card, 12, c.panel, dc.theme, ui::surface::Elevation::Raised);
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    double y = card.y0 + 10;
    for (auto const& tile : tiles) {
        // Rows are 36 px high and 38 apart, and the list ends at the first one that would come
        // within 6 px of the bottom. A card 100 px high shows two.
        if (y + 36 > card.y1 - 6)
            break;
        double cy = y + 18;
        draw_avatar(dc, { card.x0 + 24, cy }, 12, person_color(f.data, tile), initials_of(f.data, tile), std::nullopt,
            c.panel);
        if (tile.talking)
            dc.painter.stroke_circle({ card.x0 + 24, cy }, 14, 2, c.success);
        std::string name = tile.local ? "You (host)" : display_name(names, tile.user);
        name = dc.text.ellipsize(name, 13, FontWeight::Medium, card.width() - 90);
        draw_text_vcentered(dc, name, card.x0 + 44, cy, 13, FontWeight::Medium, c.text_primary);
        // The camera icon means that the member is not in audio-only mode; it does not tell
        // whether a frame has arrived.
        std::string icons = std::string(tile.sharing ? "🖥️ " : "") + (tile.audio_only ? "" : "🎥 ")
            + (tile.muted ? "🔇" : "🎤");
        double iw = dc.text.measure(icons, 12).width;
        draw_text_vcentered(dc, icons, card.x1 - 12 - iw, cy, 12, FontWeight::Normal,
            tile.muted ? c.danger : c.text_secondary);
        y += 38;
    }
}

} // namespace

void draw_call_stage(Frame& f, Rect area, CallView const& call)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    p.fill_rect(area, c.surface);
    // Rebuilt on each draw; all that follows uses this one list, so the header's count and the
    // tiles agree.
    auto tiles = call_tiles(f.data.me.id, f.data.me.alias_ids, call.state, call.members);
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };

    // Header: what the call is, and the participants toggle.
    double pad = 16;
    double header_bottom = area.y0 + 48;
    auto title = dc.text.ellipsize(stage_title(tiles, names), 15, FontWeight::Semibold, area.width() / 2);
    draw_text_vcentered(dc, title, area.x0 + pad + 4, area.y0 + 24, 15, FontWeight::Semibold, c.text_primary);
    auto summary = call_summary(tiles.size(), call.members.size(), call.state.participants_open);
    double sw = dc.text.measure(summary, 12).width;
    Rect toggle { area.x1 - pad - sw - 24, area.y0 + 10, area.x1 - pad, area.y0 + 38 };
    p.fill_rounded(toggle, 14, f.hovered(toggle) ? c.lift(0.72) : c.lift(0.35));
    draw_text_vcentered(dc, summary, toggle.x0 + 12, toggle.center().y, 12, FontWeight::Normal, c.text_secondary);
    f.hit(toggle, HitKind::CallParticipantsToggle);

    // Controls along the bottom, the status line just above them.
    auto controls = stage_controls(call.state, call.share_pending, call.share_starting);
    double bar_h = 48;
    double bar_bottom = area.y1 - pad;
    double gap = 10;
    auto count = static_cast<double>(controls.size());
    // All six buttons carry labels or none does. The labels need 6·124 + 5·10 + 2·16 = 826 px of
    // width; below that the buttons are 52 px wide and show icons alone.
    bool labels = area.width() >= count * 124 + (count - 1) * gap + 2 * pad;
    double button_w = labels ? 124 : 52;
    double total = static_cast<double>(controls.size()) * button_w + static_cast<double>(controls.size() - 1) * gap;
    double x = area.center().x - total / 2;
    for (auto const& b : controls) {
        draw_control(f, { x, bar_bottom - bar_h, x + button_w, bar_bottom }, b, labels);
        x += button_w + gap;
    }
    double stage_bottom = bar_bottom - bar_h - 14;
    if (call.status_line) {
        auto line = dc.text.ellipsize(*call.status_line, 12, FontWeight::Normal, area.width() - 2 * pad);
        double w = dc.text.measure(line, 12).width;
        dc.text.draw_text(p, line, { area.center().x - w / 2, stage_bottom - 16 }, 12, c.warning);
        // The room for the status line is taken from the stage only when there is one, so the
        // tiles grow back once it is gone.
        stage_bottom -= 24;
    }

    Rect stage { area.x0 + pad, header_bottom, area.x1 - pad, stage_bottom };
    // The list and its gap take 272 px, so a stage wider than 560 keeps more than 288 for the
    // tiles. On a narrower one the list stays away although the flag is set.
    if (call.state.participants_open && tiles.size() < 13 && stage.width() > 560) {
        Rect list { stage.x1 - 260, stage.y0, stage.x1, stage.y1 };
        draw_participant_list(f, list, tiles);
        // Has to happen before the layouts below, which divide whatever width is left.
        stage.x1 = list.x0 - 12;
    }
    if (auto who = presenter(tiles)) {
        // The strip is laid out for every tile, so the presenter appears there as well as in the
        // featured area.
        auto layout = presenter_layout(stage, tiles.size());
        draw_featured(f, layout.featured, *who, call);
        for (std::size_t i = 0; i < layout.tiles.size() && i < tiles.size(); ++i)
            draw_tile(f, layout.tiles[i], tiles[i], call, {});
    } else {
        auto rects = tile_grid(stage, tiles.size());
        // tile_grid returns nothing for a stage without usable area, hence the check against both
        // sizes.
        for (std::size_t i = 0; i < rects.size() && i < tiles.size(); ++i)
            draw_tile(f, rects[i], tiles[i], call, {});
    }
}

ui::Size floating_call_size(double area_width)
{
    double w = std::clamp(area_width - 24, 200.0, 320.0);
    // Header, the 16:9 preview, the summary line and the row of buttons.
    return { w, 122 + (w - 16) * 9 / 16 };
}

void draw_floating_call(Frame& f, Rect panel, CallView const& call, FloatingLook const& look)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    auto tiles = call_tiles(f.data.me.id, f.data.me.alias_ids, call.state, call.members);
    if (look.detached) {
        // The panel is the whole desktop surface: the desktop draws its
        // shadow, if any.
        p.fill_rounded(panel, 16, c.panel);
    } else {
        ui::surface::shadow(p, panel, 16, dc.theme, ui::surface::Elevation::Raised);
        p.fill_rounded(panel, 16, c.panel);
    }
    ui::surface::soft_outline(p, panel, 16, c.panel);
    // The panel catches what lands on it, so nothing beneath acts; a press
    // anywhere that is not a control drags it.
    f.hit(panel, HitKind::CallDragHandle);

    // Header band: the grip, the channel, and how many are in the call.
    Rect header { panel.x0, panel.y0, panel.x1, panel.y0 + 30 };
    ui::surface::floating_drag_grip(p, { panel.center().x, panel.y0 + 6 }, dc.theme, c.panel);
    auto name = dc.text.ellipsize(call.channel_name.empty() ? std::string("Call") : std::string(call.channel_name), 13,
        FontWeight::Semibold, panel.width() - 90);
    dc.text.draw_text_weighted(p, name, { panel.x0 + 16, panel.y0 + 10 - 2 }, 13, FontWeight::Semibold, c.text_primary);
    p.fill_circle({ panel.x1 - 58, panel.y0 + 17 }, 3.5, c.success);
    dc.text.draw_text(p, std::to_string(std::max<std::size_t>(tiles.size(), 1)), { panel.x1 - 48, panel.y0 + 10 }, 11.5,
        c.text_secondary);
    f.hit(header, HitKind::CallDragHandle);

    // The local preview.
    double preview_w = panel.width() - 16;
    Rect preview { panel.x0 + 8, header.y1 + 4, panel.x1 - 8, header.y1 + 4 + preview_w * 9 / 16 };
    // The front tile is the local user, so the panel previews the own camera and no one else's.
    draw_tile(f, preview, tiles.front(), call, { 10, true });
    // Drawn over the hairline of the compact tile: a thick accent outline while the microphone is
    // on, a faint one while muted.
    if (call.state.muted)
        p.stroke_rounded(preview, 10, 1, ui::Colors::hairline_on(c.panel).with_alpha(0.5f));
    else
        p.stroke_rounded(preview, 10, 2.5, c.accent);
    draw_label_pill(dc, std::string("You  ") + (call.state.muted ? "🔇" : "🎤"), preview.x0 + 8,
        preview.y1 - 8 - dc.text.line_height(11) - 8, 11, ui::Color::rgb(0xffffff));
    if (call.status_line) {
        auto line = dc.text.ellipsize(*call.status_line, 10, FontWeight::Normal, preview.width() - 20);
        dc.text.draw_text(p, line, { preview.x0 + 10, preview.y0 + 12 }, 10, c.warning);
    }

    // The summary line toggles the participant chips in place of the buttons.
    auto summary = call_summary(tiles.size(), call.members.size(), call.state.participants_open);
    double sy = preview.y1 + 8;
    Rect summary_row { panel.x0 + 12, sy, panel.x1 - 12, sy + 24 };
    if (f.hovered(summary_row))
        p.fill_rounded(summary_row, 8, c.lift(0.35));
    draw_text_vcentered(dc, summary, panel.x0 + 14, summary_row.center().y, 11, FontWeight::Normal, c.text_secondary);
    f.hit(summary_row, HitKind::CallParticipantsToggle);

    double bottom = panel.y1 - 8;
    double t = std::clamp(look.reveal, 0.0, 1.0);
    // With nobody else in the call there is nothing to list, so the buttons stay even if the
    // toggle is on. Once the reveal passes the small threshold, the list replaces them entirely
    // and their click regions are not registered.
    if (tiles.size() >= 2 && t > 0.001) {
        // The list takes the buttons' place, fading in as it opens and out
        // as it collapses.
        Rect card { panel.x0 + 8, summary_row.y1 + 4, panel.x1 - 8, panel.y1 - 8 };
        // The chips are painted into a layer and blended once at its end, so the card and the
        // avatars on it fade as one picture.
        p.begin_layer();
        p.fill_rounded(card, 10, c.lift(0.35));
        // Avatars are 42 px apart. A panel 320 px wide holds six in a row and one of 200 px holds
        // four; the minimum of one keeps the division below defined.
        std::size_t per_row = std::max<std::size_t>(1, static_cast<std::size_t>((panel.width() - 28) / 42));
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            double cx = card.x0 + 26 + static_cast<double>(i % per_row) * 42;
            double cy = card.y0 + 24 + static_cast<double>(i / per_row) * 42;
            // Stops at the first avatar that would leave the card. At the size given by
            // floating_call_size the card is 44 px high, which is room for one row.
            if (cy + 16 > card.y1)
                break;
            draw_avatar(dc, { cx, cy }, 15, person_color(f.data, tiles[i]), initials_of(f.data, tiles[i]), std::nullopt,
                c.lift(0.35));
            if (tiles[i].talking)
                p.stroke_circle({ cx, cy }, 17, 2, c.success);
        }
        // A smoothstep, which starts and ends gently: a quarter of the way in, the opacity is only
        // about 0.16.
        p.end_layer(t * t * (3 - 2 * t));
        return;
    }
    std::vector<ControlButton> buttons {
        { call.state.muted ? "🔇" : "🎤", call.state.muted ? "Unmute" : "Mute", HitKind::CallMute, call.state.muted },
        { call.state.deafened ? "🔕" : "🎧", call.state.deafened ? "Undeafen" : "Deafen", HitKind::CallDeafen,
            call.state.deafened },
        { "⤢", "Expand", HitKind::CallExpand },
        { "✕", "Leave", HitKind::CallLeave, false, true },
    };
    bool labels = panel.width() > 300;
    double gap = 6;
    // Four buttons and three gaps fill the width inside the 8 px margins; at 320 px each is 71.5
    // wide.
    double bw = (panel.width() - 16 - gap * 3) / 4;
    double x = panel.x0 + 8;
    // The controls rest half-faded over whatever the panel floats on, and
    // come up fully when the pointer comes to the panel.
    double shown = std::clamp(look.controls, 0.0, 1.0);
    p.begin_layer();
    for (auto const& b : buttons) {
        // The click regions are registered at full size whatever the fade, so a half-faded button
        // still answers a press.
        draw_control(f, { x, bottom - 36, x + bw, bottom }, b, labels, 11.5, look.shown_hovered);
        x += bw + gap;
    }
    // Runs from 0.55 at rest to 1 with the same easing as the list; halfway it is 0.775.
    p.end_layer(0.55 + 0.45 * shown * shown * (3 - 2 * shown));
}

} // namespace chat_ui
