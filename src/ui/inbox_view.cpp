/*
 * Builds the grouped conversation list from the view data and paints it into the sidebar column.
 * Grouping is done afresh on each draw, and the groups only point into the data, which must
 * outlive them. Drawing adds up the content height first, because the scroll offset is settled
 * against it, and then walks the groups from top to bottom with a running y. Rows register
 * themselves as channel targets as they are painted, so rows that are skipped cannot be clicked.
 */
#include "src/ui/inbox_view.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/list_order.h"
#include "src/ui/message_rules.h"
#include "src/ui/sidebar_view.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

std::vector<InboxGroup> inbox_groups(ViewData const& data)
{
    std::vector<InboxGroup> groups;
    groups.reserve(data.workspaces.size());
    for (auto const& workspace : data.workspaces)
        groups.push_back({ &workspace, {} });
    std::stable_sort(groups.begin(), groups.end(),
        [](auto const& a, auto const& b) { return a.workspace->name < b.workspace->name; });
    // Maps a workspace id to its position in the sorted list, so it has to be filled after the
    // sort.
    std::unordered_map<std::string_view, std::size_t> group_of;
    group_of.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        group_of.emplace(groups[i].workspace->id, i);
    for (auto const& channel : data.channels) {
        if (channel.kind != document::ChannelKind::Text || channel.archived)
            continue;
        auto it = group_of.find(channel.workspace);
        // A channel whose workspace is not in the data has no group and is dropped.
        if (it != group_of.end())
            groups[it->second].channels.push_back(&channel);
    }
    // Empty groups go only once every channel is placed, since erasing shifts the positions held
    // in `group_of`.
    std::erase_if(groups, [](auto const& group) { return group.channels.empty(); });
    for (auto& group : groups) {
        std::stable_sort(group.channels.begin(), group.channels.end(), [](auto const* a, auto const* b) {
            // Unread counts decide first: unread 5 with order 9 comes before unread 2 with order
            // 1. Equal counts fall to the unsigned order, where -1 reads as 4294967295 and comes
            // last.
            if (a->unread != b->unread)
                return a->unread > b->unread;
            return order_key(a->order) < order_key(b->order);
        });
    }
    return groups;
}

namespace {

void draw_inbox_header(Frame& f, document::Workspace const& workspace, Rect slot)
{
    auto& dc = f.dc;
    double x = slot.x0 + dc.theme.s4;
    auto name = dc.text.ellipsize(upper_case(workspace.name), 10, FontWeight::Semibold, slot.x1 - dc.theme.s4 - x);
    draw_text_vcentered(dc, name, x, slot.center().y, 10, FontWeight::Semibold,
        dc.theme.colors.text_secondary.scaled_alpha(0.78f));
}

void draw_inbox_row(Frame& f, Rect list, document::Channel const& ch, Rect row)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    bool selected = ch.id == f.view.current_channel;
    bool unread = ch.unread > 0;
    double cy = row.center().y;
    if (selected) {
        p.fill_rounded(row, 8, c.accent.with_alpha(0.16f));
        p.fill_rounded({ row.x0, cy - 10, row.x0 + 4, cy + 10 }, 2, c.accent);
    } else if (f.hovered(row) && list.contains(f.win.pointer)) {
        // A row cut by the list's edge still has its full rectangle, so the pointer must also be
        // inside the list for the hover fill to show.
        p.fill_rounded(row, 8, c.lift(0.35));
    }
    double glyph_w = dc.text.measure("#", 14).width;
    draw_text_vcentered(dc, "#", row.x0 + 17 - glyph_w / 2, cy, 14, FontWeight::Normal,
        selected ? c.selected_text : c.text_secondary);
    double name_right = row.x1 - 8;
    if (unread) {
        auto text = std::to_string(ch.unread);
        auto size = dc.text.measure_weighted(text, 11, FontWeight::Semibold);
        double bh = std::max(size.height + dc.theme.s1, 18.0);
        // The badge is the text width plus 14, 7 on each side, and ends 8 before the row's right
        // edge.
        Rect badge { row.x1 - 8 - size.width - 14, cy - bh / 2, row.x1 - 8, cy + bh / 2 };
        p.fill_rounded(badge, bh / 2, c.accent);
        dc.text.draw_text_weighted(p, text, { badge.x0 + 7, badge.center().y - size.height / 2 }, 11,
            FontWeight::Semibold, ui::Color::rgb(0xffffff));
        // The name gives way to the badge, with a gap of 8 between them.
        name_right = badge.x0 - 8;
    }
    auto weight = unread ? FontWeight::Semibold : FontWeight::Normal;
    // The name starts 32 into the row; the floor of 0 keeps a very narrow row from asking for a
    // negative width.
    auto name = dc.text.ellipsize(ch.name, 13.5, weight, std::max(name_right - (row.x0 + 32), 0.0));
    draw_text_vcentered(dc, name, row.x0 + 32, cy, 13.5, weight,
        selected || unread ? c.text_primary : c.text_secondary);
    f.hit(row, HitKind::Channel, ch.id);
}

} // namespace

void draw_inbox(Frame& f, double x0, double x1, double bottom)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    double y0 = f.win.content.y0;
    dc.text.draw_text_weighted(dc.painter, "Inbox", { x0 + 16, y0 + 13 }, 17, FontWeight::Semibold, c.text_primary);
    auto subtitle = dc.text.ellipsize("Conversations across Vuma workspaces", 10.5, FontWeight::Normal, x1 - x0 - 32);
    dc.text.draw_text(dc.painter, subtitle, { x0 + 16, y0 + 36 }, 10.5, c.text_secondary);
    dc.painter.line({ x0 + 12, y0 + 58 }, { x1 - 12, y0 + 58 }, 1, ui::surface::edge_on(c.panel));

    Rect list { x0, y0 + 68, x1, bottom };
    auto groups = inbox_groups(f.data);
    // Header and row heights follow the font's line height but keep a minimum, and the same two
    // values serve both the content sum and the drawing, so scrolling and painting agree.
    double header_h = std::max(dc.text.line_height(10) + 2 * s.s1, 22.0);
    double row_h = std::max(dc.text.line_height(13.5) + 2 * s.s2, 36.0);
    double content = 0;
    for (auto const& group : groups)
        content += header_h + static_cast<double>(group.channels.size()) * row_h;
    double scroll = settle_sidebar_scroll(f.win, list, content);

    // Rows outside the list area are skipped before anything is measured.
    auto visible = [&](double y, double h) { return y + h > list.y0 && y < list.y1; };
    dc.painter.save();
    // Rows half outside the list would otherwise paint over the header above it or past `bottom`.
    dc.painter.clip_rect(list);
    double y = list.y0 - scroll;
    for (auto const& group : groups) {
        if (y >= list.y1)
            break;
        if (visible(y, header_h))
            draw_inbox_header(f, *group.workspace, { x0, y, x1, y + header_h });
        y += header_h;
        double rows_h = static_cast<double>(group.channels.size()) * row_h;
        // A group whose rows all lie above the list is passed in one step. With the list top at
        // 100, y at -300 and ten rows of 36, the rows end at 60, so y moves there and no row is
        // visited.
        if (y + rows_h <= list.y0) {
            y += rows_h;
            continue;
        }
        for (auto const* channel : group.channels) {
            // y is already past the bottom here, so the outer loop stops at its next group as
            // well.
            if (y >= list.y1)
                break;
            if (visible(y, row_h))
                draw_inbox_row(f, list, *channel, { x0 + 8, y, x1 - 8, y + row_h });
            y += row_h;
        }
    }
    // Lifts the clip before the scroll indicator is drawn.
    dc.painter.restore();
    draw_sidebar_scroll_indicator(f, list, content, scroll);
}

} // namespace chat_ui
