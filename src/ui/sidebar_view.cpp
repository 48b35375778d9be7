/*
 * Lays out, scrolls and paints the left flap, and registers a hit target for each part that can be
 * clicked. For every frame, sidebar_groups turns the flat channel and category lists into index
 * ranges, and walk_channel_list turns those ranges into row positions, once to measure and once to
 * draw. settle_sidebar_scroll stores the measured height and the list rectangle in WindowState.
 * The wheel and keep-visible functions read them between frames, so input is judged against the
 * geometry last drawn. Later hit targets take precedence where rectangles overlap, which makes the
 * order of the hit calls matter.
 */
#include "src/ui/sidebar_view.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/inbox_view.h"
#include "src/ui/list_order.h"
#include "src/ui/message_rules.h"
#include "src/ui/string_catalogue.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

// Archived channels and channels of other workspaces count too, so the rail's badge can show more
// than the visible rows add up to.
std::uint64_t total_unread(std::span<document::Channel const> channels)
{
    std::uint64_t total = 0;
    for (auto const& c : channels)
        total += c.unread;
    return total;
}

SidebarGroups sidebar_groups(std::span<document::Channel const> channels,
    std::span<document::Category const> categories, std::string_view workspace)
{
    SidebarGroups out;
    // The group outside any category always exists at index 0, even when it stays empty. The sort
    // below relies on it: begin() + 1 is valid even when the workspace has no categories.
    out.groups.push_back({});
    for (auto const& category : categories) {
        if (category.workspace == workspace)
            out.groups.push_back({ &category });
    }
    std::stable_sort(out.groups.begin() + 1, out.groups.end(),
        [](auto const& a, auto const& b) { return ByOrder {}(a.category, b.category); });
    // Built after the sort because it stores positions in the sorted vector. The keys are views
    // into the caller's category ids, so nothing is copied. If two categories share an id, emplace
    // keeps the first, and the second stays an empty group.
    std::unordered_map<std::string_view, std::size_t> group_of;
    group_of.reserve(out.groups.size());
    for (std::size_t i = 1; i < out.groups.size(); ++i)
        group_of.emplace(out.groups[i].category->id, i);

    // One pass tags each listed channel with its group, a counting sort
    // then lays the groups out one after the other in list order: this runs
    // every frame, over every channel of every workspace.
    std::vector<std::pair<std::size_t, document::Channel const*>> tagged;
    std::vector<std::size_t> count(out.groups.size(), 0);
    for (auto const& channel : channels) {
        if (channel.archived || channel.workspace != workspace)
            continue;
        // Group 0 is the default for a channel that names no category. A channel naming a category
        // that this workspace lacks is dropped rather than moved to group 0.
        std::size_t group = 0;
        if (!channel.category.empty()) {
            auto it = group_of.find(channel.category);
            if (it == group_of.end())
                continue;
            group = it->second;
        }
        tagged.emplace_back(group, &channel);
        ++count[group];
    }
    // Counts become ranges, and each end starts at its begin to serve as the write cursor of the
    // fill below. Counts of 2, 0 and 3 give begins of 0, 2 and 2; after the fill the ends are 2, 2
    // and 5, so the empty group spans nothing.
    std::size_t begin = 0;
    for (std::size_t i = 0; i < out.groups.size(); ++i) {
        out.groups[i].begin = out.groups[i].end = begin;
        begin += count[i];
    }
    out.channels.resize(tagged.size());
    for (auto const& [group, channel] : tagged)
        out.channels[out.groups[group].end++] = channel;
    // The readers' lists are already in order; only other lists need sorting.
    for (auto const& group : out.groups) {
        auto first = out.channels.begin() + static_cast<std::ptrdiff_t>(group.begin);
        auto last = out.channels.begin() + static_cast<std::ptrdiff_t>(group.end);
        // The check is one linear pass, cheaper than sorting on each frame. Sorting a range in
        // place cannot mix groups, since each range holds one group only.
        if (!std::is_sorted(first, last, ByOrder {}))
            std::stable_sort(first, last, ByOrder {});
    }
    return out;
}

// Flattens the groups from sidebar_groups and skips collapsed ones whole, including a channel that
// walk_channel_list still shows because it is being renamed. The pointers refer to the caller's
// `channels`, so they outlive the local grouping but not that list.
std::vector<document::Channel const*> visible_channel_order(std::span<document::Channel const> channels,
    std::span<document::Category const> categories, std::string_view workspace)
{
    auto groups = sidebar_groups(channels, categories, workspace);
    std::vector<document::Channel const*> out;
    out.reserve(groups.channels.size());
    for (auto const& group : groups.groups) {
        if (group.category && group.category->collapsed)
            continue;
        auto rows = groups.of(group);
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

namespace {

// The furthest the list can scroll: content of 900 in a list 600 high gives 300, and content of
// 400 gives 0. A list rectangle with negative height counts as having none. The result is never
// negative, which keeps the upper bound of the clamps valid.
double max_sidebar_scroll(WindowState const& win)
{
    return std::max(win.sidebar_content_height - std::max(win.sidebar_list_rect.height(), 0.0), 0.0);
}

} // namespace

bool apply_sidebar_wheel(WindowState& win, ui::Event const& wheel)
{
    if (!win.sidebar_list_rect.contains(wheel.position))
        return false;
    // A scale of zero or less is replaced by 1, so the pixel branch never divides by zero.
    double scale = wheel.scale > 0 ? wheel.scale : 1.0;
    double delta = wheel.wheel_unit == ui::WheelUnit::Lines ? wheel.wheel_dy * wheel_line_px : wheel.wheel_dy / scale;
    // The delta is subtracted because a positive wheel_dy moves towards the top, where the offset
    // is 0. The event counts as handled even when the list is already at its limit and the offset
    // stays the same.
    win.sidebar_scroll = std::clamp(win.sidebar_scroll - delta, 0.0, max_sidebar_scroll(win));
    return true;
}

void keep_visible_in_sidebar(WindowState& win, ui::Rect row)
{
    auto const& list = win.sidebar_list_rect;
    if (list.is_empty())
        return;
    // The row was drawn with the current offset applied, so its distance from the list's edge is
    // exactly the change needed. With a list from 100 to 500, a row at 480 to 520 adds 20 and a
    // row at 80 to 112 subtracts 20.
    double offset = win.sidebar_scroll;
    // The height test comes first so that a row taller than the list is aligned by its top.
    // Aligning it by its bottom would hide where it starts.
    if (row.y0 < list.y0 || row.height() > list.height())
        offset += row.y0 - list.y0;
    else if (row.y1 > list.y1)
        offset += row.y1 - list.y1;
    win.sidebar_scroll = std::clamp(offset, 0.0, max_sidebar_scroll(win));
}

double settle_sidebar_scroll(WindowState& win, ui::Rect list, double content_height)
{
    // Both values must be stored before the clamp, because max_sidebar_scroll reads them from the
    // window. Clamping here also pulls the offset back when rows vanish or the window grows.
    win.sidebar_list_rect = list;
    win.sidebar_content_height = content_height;
    win.sidebar_scroll = std::clamp(win.sidebar_scroll, 0.0, max_sidebar_scroll(win));
    return win.sidebar_scroll;
}

void draw_sidebar_scroll_indicator(Frame& f, ui::Rect list, double content_height, double scroll)
{
    double viewport = list.height();
    // The half pixel of slack keeps rounding from showing a bar for a list that fits. It also
    // ensures that the divisor used for the travel below is greater than zero.
    if (viewport <= 0 || content_height <= viewport + 0.5)
        return;
    double track = std::max(viewport - 8, 0.0);
    // The bar's length is the visible share of the track, at least 24 but never longer than the
    // track. A list 408 high with content of 1632 has a track of 400 and a bar of 100; at scroll
    // 612, half of the 1224 available, the bar has travelled 150 of its 300.
    double h = std::min(std::max(track * viewport / content_height, 24.0), track);
    double travel = (track - h) * std::clamp(scroll / (content_height - viewport), 0.0, 1.0);
    Rect bar { list.x1 - 6, list.y0 + 4 + travel, list.x1 - 3, list.y0 + 4 + travel + h };
    f.dc.painter.fill_rounded(bar, 1.5, f.dc.theme.colors.text_secondary.scaled_alpha(0.45f));
}

namespace {

void draw_rail(Frame& f, double x)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double y0 = f.win.content.y0;
    Rect rail { x, y0, x + rail_width, f.win.content.y1 };
    p.fill_rect(rail, c.rail);
    double cx = x + 34;

    Rect inbox { cx - 24, y0 + 16, cx + 24, y0 + 64 };
    bool inbox_open = f.view.inbox_open;
    if (inbox_open) {
        p.fill_rounded(inbox, 16, c.accent);
    } else {
        p.fill_circle(inbox.center(), 24, f.hovered(inbox) ? c.lift(0.72) : c.input);
    }
    dc.text.draw_text(p, "✉", { cx - 10, inbox.center().y - 12 }, 20,
        inbox_open ? ui::Color::rgb(0xffffff) : c.text_primary);
    auto total = total_unread(f.data.channels);
    if (total > 0) {
        // The pill starts 21 wide and grows only to the left, so its right edge keeps its place on
        // the button. Text 20 wide needs 30, which moves x0 nine further left.
        Rect pill { inbox.x1 - 16, inbox.y0 - 4, inbox.x1 + 5, inbox.y0 + 17 };
        auto text = badge_text(total);
        auto size = dc.text.measure_weighted(text, 9, FontWeight::Bold);
        if (size.width + 10 > pill.width())
            pill.x0 = pill.x1 - size.width - 10;
        p.fill_rounded(pill, 10.5, c.danger);
        dc.text.draw_text_weighted(p, text,
            { (pill.x0 + pill.x1 - size.width) / 2, pill.center().y - size.height / 2 - 0.5 }, 9, FontWeight::Bold,
            ui::Color::rgb(0xffffff));
    }
    f.hit(inbox, HitKind::Inbox);
    p.line({ x + 18, inbox.y0 + 59 }, { x + 50, inbox.y0 + 59 }, 1, ui::surface::edge_on(c.rail));

    // With no workspace to show, the rail ends after the inbox button and the dividing line, both
    // of which are already drawn and registered.
    auto const* ws = f.data.workspace(f.context_workspace);
    if (!ws)
        return;
    double y = inbox.y0 + 66;
    Rect button { cx - 24, y, cx + 24, y + 48 };
    // Inbox and workspace highlights exclude each other: the workspace button gets its own colour
    // and the marker bar only while the inbox is closed, and otherwise looks like an idle button.
    if (!inbox_open) {
        p.fill_rounded({ x + 3, y + 8, x + 7, y + 40 }, 2, c.text_primary);
        auto fill = ui::presence::palette_color(static_cast<unsigned>(ws->color_idx));
        p.fill_rounded(button, 16, f.hovered(button) ? fill.mix(ui::Color::rgb(0xffffff), 0.12f) : fill);
        draw_text_centered(dc, ws->glyph, button, 17, FontWeight::Bold, ui::Color::rgb(0xffffff));
    } else {
        p.fill_circle(button.center(), 24, f.hovered(button) ? c.lift(0.72) : c.input);
        draw_text_centered(dc, ws->glyph, button, 17, FontWeight::Bold, c.text_primary);
    }
    f.hit(button, HitKind::CurrentContext);
}

// Horizontal geometry shared by everything drawn in the panel. left and right are the panel's
// edges, while inner_left and inner_right are the margins for text and buttons. draw_sidebar fills
// in every field before passing it on.
struct Column {
    double left;
    double right;
    double inner_left;
    double inner_right;
    double bottom; // of the list area (above the identity bar)
    // Not owned. draw_rename_editor uses it without a null check, so it must be set before any row
    // is drawn.
    ui::TextInput* rename_input = nullptr;
};

// The kind is compared as well as the id, so a channel and a category with equal ids cannot both
// open the editor.
bool renaming(Frame const& f, RenameKind kind, std::string const& id)
{
    return f.win.renaming && f.win.renaming->kind == kind && f.win.renaming->id == id;
}

// The inline rename editor over a name's slot: its left edge at x, its
// vertical centre at cy, `width` wide.
void draw_rename_editor(Frame& f, Column const& col, double x, double cy, double width)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    // The text area is 16 high and centred on cy; the box adds 3 above and below, giving 22. The
    // text starts at x, where the plain name would start, so the name does not jump sideways when
    // editing begins.
    double y = cy - 8;
    Rect outer { x - 4, y - 3, x + width, y + 19 };
    dc.painter.fill_rounded(outer, 5, c.input);
    dc.painter.stroke_rounded(outer, 5, 1.4, c.focus);
    col.rename_input->apply_layout_external({ x, y, x + width - 8, y + 16 });
    col.rename_input->draw(dc.painter, dc.text, dc.theme);
    f.hit(outer, HitKind::FocusRename);
}

// The heights of the list's rows, the same for every row of a kind; rows
// are followed by a gap (see walk_channel_list).
struct RowHeights {
    double channel;
    double category;
    double participant;
};

// Each height is the text plus padding with a fixed minimum, so rows grow with larger fonts.
// draw_channel_list computes the heights once and hands the same values to both walks; if they
// differed, the drawn rows would not match the measured content height.
RowHeights row_heights(ui::DrawContext& dc)
{
    auto const& s = dc.theme;
    return {
        std::max(dc.text.measure_weighted("Ag", 14, FontWeight::Semibold).height + 2 * s.s1, 32.0),
        std::max(dc.text.line_height(10.5) + 2 * s.s1, 24.0),
        std::max(dc.text.line_height(12) + 2 * s.s1, 24.0),
    };
}

// One row as given to the visitor. A Channel entry sets only channel and a Category entry only
// category, while a Participant entry sets member and also the voice channel it belongs to. The
// visitor must check kind before it follows a pointer.
struct ListEntry {
    enum class Kind : std::uint8_t {
        Channel,
        Category,
        Participant,
    };
    Kind kind;
    document::Channel const* channel = nullptr;
    document::Category const* category = nullptr;
    document::VoiceMember const* member = nullptr;
};

// Calls `visit(entry, top, height)` for every row of the channel list, top
// measured from the list's top, and returns the height of them all. Only
// arithmetic: the draw pass measures and draws the rows it finds visible.
template <typename Visit>
double walk_channel_list(Frame const& f, SidebarGroups const& groups, RowHeights const& h, Visit&& visit)
{
    double y = 0;
    // Worked out once so that collapsed categories are searched only while some channel is being
    // renamed.
    bool renaming_channel = f.win.renaming && f.win.renaming->kind == RenameKind::Channel;
    // A collapsed category still shows the channel whose name is being
    // edited, so the editor taking the keys is seen.
    auto rows = [&](SidebarGroups::Group const& group, bool renaming_only) {
        for (auto const* channel : groups.of(group)) {
            if (renaming_only && !renaming(f, RenameKind::Channel, channel->id))
                continue;
            visit(ListEntry { ListEntry::Kind::Channel, channel }, y, h.channel);
            y += h.channel + 2;
            // The participants map may be absent, and a voice channel without an entry in it
            // simply has no rows beneath it.
            if (channel->kind != document::ChannelKind::Voice || !f.data.voice_participants)
                continue;
            auto it = f.data.voice_participants->find(channel->id);
            if (it == f.data.voice_participants->end())
                continue;
            for (auto const& member : it->second) {
                visit(ListEntry { ListEntry::Kind::Participant, channel, nullptr, &member }, y, h.participant);
                y += h.participant + 2;
            }
        }
    };
    // With rows of 32 and category headers of 24, one loose channel and one open category with one
    // channel give tops of 0, 34 and 60. The last row ends at 94 with its gap, and the category's
    // closing 6 makes the returned height 100.
    for (auto const& group : groups.groups) {
        if (!group.category) {
            rows(group, false);
            continue;
        }
        visit(ListEntry { ListEntry::Kind::Category, nullptr, group.category }, y, h.category);
        y += h.category;
        if (!group.category->collapsed) {
            y += 2;
            rows(group, false);
        } else if (renaming_channel) {
            y += 2;
            rows(group, true);
        }
        y += 6;
    }
    return y;
}

void draw_participant(Frame& f, Column const& col, document::VoiceMember const& member, Rect slot)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    double cy = slot.center().y;
    auto const* person = find_person(f.data.people, member.user);
    // A member missing from the people list is still drawn, with palette entry 0 and "?" for
    // initials.
    auto color = ui::presence::palette_color(person ? static_cast<unsigned>(person->color_idx) : 0);
    draw_avatar(dc, { col.left + 47, cy }, 9, color, person ? person->initials : "?", std::nullopt, c.panel);
    if (member.talking && !member.muted)
        dc.painter.stroke_circle({ col.left + 47, cy }, 11, 2, c.success);
    // The name starts 62 from the left edge. Taking 104 off the width leaves 42 free on the right,
    // where the state icon is drawn.
    auto name = dc.text.ellipsize(display_name(names, member.user), 12, FontWeight::Normal, col.right - col.left - 104);
    draw_text_vcentered(dc, name, col.left + 62, cy, 12, FontWeight::Normal,
        member.talking ? c.text_primary : c.text_secondary);
    // There is room for one icon, so a member who is both muted and deafened shows as muted.
    if (member.muted)
        draw_text_vcentered(dc, "🔇", col.right - 26, cy, 11, FontWeight::Normal, c.danger);
    else if (member.deafened)
        draw_text_vcentered(dc, "🎧", col.right - 26, cy, 11, FontWeight::Normal, c.text_secondary);
}

// The row's slot is `row`; while the row is being swiped it is drawn
// shifted left over the delete action it uncovers.
void draw_channel_row(Frame& f, Column const& col, Rect list, document::Channel const& ch, Rect row)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    bool voice = ch.kind == document::ChannelKind::Voice;
    // A voice channel is never shown as selected, and neither is any row while the inbox is open.
    bool selected = !voice && ch.id == f.view.current_channel && !f.view.inbox_open;
    bool unread = ch.unread > 0;
    // The pointer must also be inside the list, because a partly scrolled row keeps its full
    // rectangle and would otherwise light up when the pointer is above or below the list.
    bool hovered = f.hovered(row) && list.contains(f.win.pointer);

    Rect drawn = row;
    double dx = f.win.swipe.active && f.win.swipe.channel == ch.id ? f.win.swipe.dx() : 0;
    if (dx > 1) {
        drawn = row.translated(-dx, 0);
        p.fill_rounded(row, 8, c.danger.scaled_alpha(0.9f));
        // The strip is the part the shifted row has uncovered: a swipe of 60 leaves the row's last
        // 60 pixels. The max keeps it within the row once the swipe is longer than the row is
        // wide.
        Rect strip { std::max(drawn.x1, row.x0), row.y0, row.x1, row.y1 };
        p.save();
        // The glyph is centred in a strip that may be narrower than the glyph itself, so it is
        // clipped to avoid spilling over the neighbouring row content.
        p.clip_rect(strip);
        draw_text_centered(dc, "🗑", strip, 14, FontWeight::Normal, ui::Color::rgb(0xffffff));
        p.restore();
        // The row covers the action under it wherever it still lies.
        p.fill_rect(drawn, c.panel);
    }
    if (selected) {
        p.fill_rounded(drawn, 8, c.lift(0.72));
        p.fill_rounded({ drawn.x0, drawn.center().y - 10, drawn.x0 + 4, drawn.center().y + 10 }, 2, c.accent);
    } else if (hovered) {
        p.fill_rounded(drawn, 8, c.lift(0.35));
    }
    // Glyphs of different widths share one centre line, so "#" and the
    // wider speaker keep the same distance from the name.
    std::string_view glyph = voice ? "🔊" : "#";
    double glyph_w = dc.text.measure(glyph, 14).width;
    draw_text_vcentered(dc, glyph, drawn.x0 + 17 - glyph_w / 2, drawn.center().y, 14, FontWeight::Normal,
        selected ? c.selected_text : c.text_secondary);
    auto weight = unread ? FontWeight::Semibold : FontWeight::Normal;
    bool editing = renaming(f, RenameKind::Channel, ch.id);
    if (editing) {
        draw_rename_editor(f, col, drawn.x0 + 32, drawn.center().y, drawn.width() - 80);
    } else {
        // The 80 taken off is the 32 before the name plus 48 kept free at the right for the call
        // dot or the unread badge.
        auto name = dc.text.ellipsize(ch.name, 14, weight, drawn.width() - 80);
        draw_text_vcentered(dc, name, drawn.x0 + 32, drawn.center().y, 14, weight,
            selected || unread ? c.text_primary : c.text_secondary);
    }
    // The dot of the current call takes the badge's place, so unread messages in that channel then
    // show only in the name's weight and colour.
    if (f.data.in_call() && f.data.call_channel == ch.id) {
        p.fill_circle({ drawn.x1 - 16, drawn.center().y }, 4, c.success);
    } else if (unread) {
        auto text = std::to_string(ch.unread);
        auto size = dc.text.measure_weighted(text, 11, FontWeight::Semibold);
        double bh = std::max(size.height + dc.theme.s1, 18.0);
        double cy = drawn.center().y;
        // The badge is anchored 8 from the row's right edge and grows to the left, with 7 of
        // padding on each side of the number.
        Rect badge { drawn.x1 - 8 - size.width - 14, cy - bh / 2, drawn.x1 - 8, cy + bh / 2 };
        p.fill_rounded(badge, bh / 2, c.accent);
        dc.text.draw_text_weighted(p, text, { badge.x0 + 7, badge.center().y - size.height / 2 }, 11,
            FontWeight::Semibold, ui::Color::rgb(0xffffff));
    }
    // Registers the resting slot, not the shifted rectangle, so the target stays put during a
    // swipe. While editing, no row target is added, as it would come after the editor's own target
    // and take its clicks.
    if (!editing)
        f.hit(row, voice ? HitKind::VoiceChannel : HitKind::Channel, ch.id);
}

void draw_category_row(Frame& f, Column const& col, Rect list, document::Category const& cat, Rect row)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    double h = row.height();
    // The add button is a square at the row's right end, as wide as the row is high.
    Rect add { row.x1 - h, row.y0, row.x1, row.y1 };
    dc.text.draw_text(dc.painter, cat.collapsed ? "▸" : "▾",
        { row.x0 + s.s1, row.center().y - dc.text.line_height(10) / 2 }, 10, c.text_secondary);
    double name_left = row.x0 + 18;
    // The name gets what is left between the arrow and the add button, but at least 20, so a
    // narrow row never passes a negative width on.
    double name_room = std::max(row.x1 - 8 - h - s.s2 - name_left, 20.0);
    bool pointer_in_list = list.contains(f.win.pointer);
    bool hover = pointer_in_list && f.hovered(row);
    if (renaming(f, RenameKind::Category, cat.id)) {
        draw_rename_editor(f, col, name_left, row.center().y, name_room);
    } else {
        auto name = dc.text.ellipsize(upper_case(cat.name), 10.5, FontWeight::Semibold, name_room);
        draw_text_vcentered(dc, name, name_left, row.center().y, 10.5, FontWeight::Semibold,
            hover ? c.text_primary : c.text_secondary);
        // Covers the whole row, the add button included. The add target is registered afterwards
        // so that a click on "+" adds a channel instead of toggling the category.
        f.hit(row, HitKind::CategoryToggle, cat.id);
    }
    if (pointer_in_list && f.hovered(add))
        dc.painter.fill_rounded(add.inset(2), 6, c.lift(0.55));
    draw_text_centered(dc, "+", add, 16, FontWeight::Normal, hover ? c.text_primary : c.text_secondary);
    f.hit(add, HitKind::AddChannel, f.view.current_workspace, cat.id);
}

// The channel list between `list.y0` and the bottom of the list area,
// scrolled by the window's sidebar offset. Rows outside the list area are
// neither measured nor drawn nor registered.
void draw_channel_list(Frame& f, Column const& col, Rect list)
{
    auto groups = sidebar_groups(f.data.channels, f.data.categories, f.view.current_workspace);
    auto heights = row_heights(f.dc);
    std::optional<Rect> editor_row; // top and bottom from the list's top
    // The first pass draws nothing. It finds the content height and the edited row, both of which
    // must be known before the offset is settled and any row is placed.
    double content = walk_channel_list(f, groups, heights, [&](ListEntry const& entry, double top, double height) {
        bool edited = (entry.kind == ListEntry::Kind::Channel && renaming(f, RenameKind::Channel, entry.channel->id))
            || (entry.kind == ListEntry::Kind::Category && renaming(f, RenameKind::Category, entry.category->id));
        if (edited)
            editor_row = Rect { 0, top, 0, top + height };
    });
    // The rename editor takes the keys, so its row stays in view, as a
    // collapsed category keeps showing it.
    if (editor_row) {
        auto& offset = f.win.sidebar_scroll;
        // Moves the offset only as far as the edited row requires. With a list 400 high and a row
        // from 500 to 532, the offset ends up between 132 and 500. The min is applied last, so a
        // row taller than the list shows its top.
        offset = std::min(std::max(offset, editor_row->y1 - list.height()), editor_row->y0);
    }
    double scroll = settle_sidebar_scroll(f.win, list, content);

    f.dc.painter.save();
    f.dc.painter.clip_rect(list);
    walk_channel_list(f, groups, heights, [&](ListEntry const& entry, double top, double height) {
        double y = list.y0 + top - scroll;
        // Rows that only touch an edge are skipped, while rows partly inside are drawn whole and
        // cut by the clip. Skipped rows register no targets either, so they cannot be clicked.
        if (y + height <= list.y0 || y >= list.y1)
            return;
        switch (entry.kind) {
        case ListEntry::Kind::Channel:
            draw_channel_row(f, col, list, *entry.channel, { col.left + 8, y, col.right - 8, y + height });
            break;
        case ListEntry::Kind::Category:
            draw_category_row(f, col, list, *entry.category, { col.left + 8, y, col.right - 8, y + height });
            break;
        case ListEntry::Kind::Participant:
            draw_participant(f, col, *entry.member, { col.left, y, col.right, y + height });
            break;
        }
    });
    f.dc.painter.restore();
    draw_sidebar_scroll_indicator(f, list, content, scroll);
}

// Draws the title and, for members of the workspace, the online count. Returns the y at which the
// header ends, from which draw_sidebar places the category chip.
double draw_header(Frame& f, Column const& col, document::Workspace const* ws)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double y0 = f.win.content.y0;
    std::string title = (ws ? ws->name : std::string()) + " channels";
    double header_end = y0 + 52;
    double title_room = col.inner_right - col.inner_left;
    if (f.data.me_in_workspace()) {
        std::size_t online = 0;
        bool any_agent = false;
        for (auto const& person : f.data.workspace_people) {
            online += person.status == document::PersonStatus::Online;
            any_agent |= person.agent;
        }
        // One agent among the workspace's people is enough to change the noun, even if that agent
        // is not online.
        std::string noun = any_agent ? (online == 1 ? "collaborator" : "collaborators")
                                     : (online == 1 ? "person" : "people");
        std::string text = std::to_string(online) + " " + noun + " online";
        auto s = dc.theme;
        double text_w = dc.text.measure(text, 10.5).width;
        double pill_w = text_w + 2 * s.s2 + 6 + s.s1;
        // The pill shares the title's line only if at least 72 remains for the title. With an
        // inner width of 200 and s2 of 8, a pill of 110 leaves 82 and stays; one of 130 leaves 62
        // and moves to its own line, so the header ends at y0 + 70 instead of y0 + 52.
        double room = (col.inner_right - pill_w) - s.s2 - col.inner_left;
        Rect pill;
        if (room >= 72) {
            pill = { col.inner_right - pill_w, y0 + 17, col.inner_right, y0 + 35 };
            title_room = room;
        } else {
            pill = { col.inner_left, y0 + 52 - s.s2, col.inner_left + pill_w, y0 + 52 - s.s2 + 18 };
            header_end = pill.y1 + s.s2;
        }
        dc.painter.fill_rounded(pill, 9, c.lift(0.72));
        dc.painter.fill_circle({ pill.x0 + s.s2 + 3, pill.center().y }, 3, c.success);
        draw_text_vcentered(dc, text, pill.x0 + s.s2 + 6 + s.s1, pill.center().y, 10.5, FontWeight::Normal,
            c.text_secondary);
    }
    auto shown = dc.text.ellipsize(title, dc.theme.title_size, FontWeight::Semibold, title_room);
    draw_text_vcentered(dc, shown, col.inner_left, y0 + 26, dc.theme.title_size, FontWeight::Semibold, c.text_primary);
    ui::surface::separator(dc.painter, col.left, col.right, header_end, dc.theme.s3, c.panel);
    return header_end;
}

double draw_identity_bar(Frame& f, Column const& col)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    // Must stay the same formula as identity_h in draw_sidebar, which reserves this space below
    // the list. If only one changes, the bar covers rows or leaves a gap.
    double h = std::max(dc.text.line_height(13) + dc.text.line_height(11) + 2 * s.s3, 56.0);
    double y1 = f.win.content.y1;
    Rect bar { col.left, y1 - h, col.right, y1 };
    dc.painter.fill_rect(bar, c.panel);
    dc.painter.line({ col.left, bar.y0 }, { col.right, bar.y0 }, 1, ui::surface::edge_on(c.panel));
    double r = 16 * std::max(s.scale, 1.0f);
    double cx = col.inner_left + r;
    auto const* me = find_person(f.data.people, f.data.me.id);
    // Colour and initials come from the user's own record, so the avatar is complete even without
    // an entry in the people list; the status then falls back to Online.
    draw_avatar(dc, { cx, bar.center().y }, r, ui::presence::palette_color(static_cast<unsigned>(f.data.me.color_idx)),
        f.data.me.initials, me ? std::optional(me->status) : std::optional(document::PersonStatus::Online), c.panel);
    double tx = cx + r + s.s3;
    double buttons = f.data.in_call() ? 2 * 32 + s.s2 + s.s2 : 0;
    auto name = dc.text.ellipsize(f.data.me.name, 13, FontWeight::Semibold, col.inner_right - tx - buttons);
    double name_h = dc.text.line_height(13);
    double status_h = dc.text.line_height(11);
    double top = bar.center().y - (name_h + status_h) / 2;
    dc.text.draw_text_weighted(dc.painter, name, { tx, top }, 13, FontWeight::Semibold, c.text_primary);
    auto status = lookup(f.data.in_call() ? "chat-identity-in-voice" : "chat-identity-available");
    dc.text.draw_text(dc.painter, status, { tx, top + name_h }, 11, c.text_secondary);
    if (f.data.in_call()) {
        double side = std::max(dc.text.line_height(14) + 2 * s.s2, 32.0);
        Rect mute { col.inner_right - side, bar.center().y - side / 2, col.inner_right, bar.center().y + side / 2 };
        // Mute sits at the right margin and deafen is the same square moved left by one side and a
        // gap, so both follow the font size together.
        Rect deafen = mute.translated(-(side + s.s2), 0);
        dc.painter.fill_rounded(deafen, 8, f.data.deafened ? c.danger : c.lift(0.72));
        draw_text_centered(dc, f.data.deafened ? "🔕" : "🎧", deafen, 14, FontWeight::Normal, c.text_primary);
        f.hit(deafen, HitKind::CallDeafen);
        dc.painter.fill_rounded(mute, 8, f.data.muted ? c.danger : c.lift(0.72));
        draw_text_centered(dc, f.data.muted ? "🔇" : "🎤", mute, 14, FontWeight::Normal, c.text_primary);
        f.hit(mute, HitKind::CallMute);
    }
    return bar.y0;
}

} // namespace

void draw_sidebar(Frame& f, double x, ui::TextInput& rename_input)
{
    draw_rail(f, x);
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    Column col;
    col.left = x + rail_width;
    col.right = col.left + sidebar_width;
    col.inner_left = col.left + s.s4;
    col.inner_right = col.right - s.s3;
    col.rename_input = &rename_input;
    Rect panel { col.left, f.win.content.y0, col.right, f.win.content.y1 };
    dc.painter.fill_rect(panel, c.panel);
    ui::chrome::shell::panel_border(dc.painter, panel, ui::chrome::shell::Side::Right, c.panel);

    // The bar also appears for someone in a call who is not a member of this workspace, since it
    // carries the mute and deafen buttons.
    bool identity = f.data.me_in_workspace() || f.data.in_call();
    double identity_h = identity ? std::max(dc.text.line_height(13) + dc.text.line_height(11) + 2 * s.s3, 56.0) : 0;
    // Set before any content is drawn, because both the inbox and the channel list end here.
    col.bottom = f.win.content.y1 - identity_h;

    if (f.view.inbox_open) {
        draw_inbox(f, col.left, col.right, col.bottom);
    } else {
        auto const* ws = f.data.workspace(f.view.current_workspace);
        double y = draw_header(f, col, ws);

        auto chip_text = lookup("chat-sidebar-add-category");
        auto chip_size = dc.text.measure(chip_text, 11);
        double chip_w = std::max(chip_size.width + 2 * s.s2, 106.0);
        double chip_h = std::max({ chip_size.height + 2 * s.s1, 22.0 });
        Rect chip { col.left + s.s3, y + 6, col.left + s.s3 + chip_w, y + 6 + chip_h };
        dc.painter.fill_rounded(chip, 7, f.hovered(chip) ? c.lift(0.72) : c.lift(0.35));
        draw_text_centered(dc, chip_text, chip, 11, FontWeight::Medium, c.text_secondary);
        draw_channel_list(f, col, { col.left, chip.y1 + 10, col.right, col.bottom });
        // Registered after the rows: a row scrolled partly above the list
        // keeps its whole rectangle (so keyboard focus can bring it back into
        // view), and the chip beneath must still take its own clicks.
        f.hit(chip, HitKind::AddCategory, f.view.current_workspace);
    }
    if (identity)
        draw_identity_bar(f, col);
}

} // namespace chat_ui
