/*
 * Draws the current channel's header and its message list, and registers click regions along the
 * way. The list works in two stages: it first settles row heights and the scroll offset together,
 * then paints the rows in view from top to bottom. Row heights and the anchor row persist in the
 * model between frames, while the scroll state lives in the frame's view. The offset is counted
 * from the bottom of the content, so zero shows the newest message. What is painted in a row must
 * fill the height the model gave that row, since the next one starts there.
 */
#include "src/ui/conversation_view.h"

#include "src/platform/base/trim.h"
#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/attachment_card.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/message_rules.h"
#include "src/ui/scroll_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

// Returns the header's bottom edge, also when there is no current channel, so the caller can place
// what lies below. The tooltip is cleared first, so that a frame without a channel does not keep
// the previous one's text.
double draw_conversation_header(Frame& f, double left, double right)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& s = dc.theme;
    double scale = f.win.scale;
    double y0 = f.win.content.y0;
    double bottom = y0 + header_height_base * scale;
    double cy = (y0 + bottom) / 2;
    Rect header { left, y0, right, bottom };
    dc.painter.fill_rect(header, c.surface);
    dc.painter.line({ left, bottom - 0.5 }, { right, bottom - 0.5 }, 1, ui::surface::edge_on(c.surface));
    f.win.header_rect = header;
    f.win.header_tooltip.clear();

    double x = left + f.columns.header_padding();
    auto const* channel = f.data.channel(f.view.current_channel);
    bool voice = channel && channel->kind == document::ChannelKind::Voice;
    std::string glyph = voice ? "🔊" : "#";
    dc.text.draw_text(dc.painter, glyph, { x, cy - 11 - 2 }, 18, c.text_secondary);
    if (!channel)
        return bottom;

    // The buttons are placed from the right edge before the title is measured, because the title
    // is shortened to the room they leave. Outside the workspace there are no buttons and the
    // title may run up to the right margin.
    double title_room_end = right - s.s4;
    if (f.data.me_in_workspace()) {
        bool in_call = f.data.in_call();
        std::string call_label = in_call ? "● In call" : "📹 Call";
        double chip_h = s.chip_height;
        auto call_size = dc.text.measure(call_label, s.label_size);
        Rect call { right - s.s4 - (call_size.width + 2 * s.s3), cy - chip_h / 2, right - s.s4, cy + chip_h / 2 };
        ui::Color call_fill = in_call ? c.accent : (f.hovered(call) ? c.lift(0.9) : c.lift(0.72));
        dc.painter.fill_rounded(call, 8, call_fill);
        draw_text_centered(dc, call_label, call, s.label_size, FontWeight::Medium,
            in_call ? dc.theme.on_surface(c.accent) : c.text_primary);
        f.hit(call, HitKind::StartCall);

        std::string people_label = "👥 " + std::to_string(f.data.workspace_people.size());
        auto people_size = dc.text.measure(people_label, s.label_size);
        double pw = people_size.width + 2 * s.s2;
        Rect people { call.x0 - s.s2 - pw, call.y0, call.x0 - s.s2, call.y1 };
        // An open thread leaves this button unlit even while the right column is open.
        bool open = f.columns.right_open && !f.view.thread_parent;
        dc.painter.fill_rounded(people, 8,
            open ? c.accent.with_alpha(0.22f) : (f.hovered(people) ? c.lift(0.55) : c.lift(0.35)));
        draw_text_centered(dc, people_label, people, s.label_size, FontWeight::Medium,
            open ? c.accent_text : c.text_secondary);
        f.hit(people, HitKind::ToggleRightFlap);
        title_room_end = people.x0 - 12;
    }

    double title_x = x + 22;
    auto title = dc.text.ellipsize(channel->name, 17, FontWeight::Bold, title_room_end - title_x);
    auto title_size = dc.text.measure_weighted(title, 17, FontWeight::Bold);
    dc.text.draw_text_weighted(dc.painter, title, { title_x, cy - 11 - 1 }, 17, FontWeight::Bold, c.text_primary);

    std::string subtitle = channel->topic;
    // With the inbox open the subtitle also names the workspace: a channel without a topic gives
    // "From Team", and one with the topic "Plans" gives "Team · Plans".
    if (f.view.inbox_open) {
        auto const* ws = f.data.workspace(channel->workspace);
        std::string ws_name = ws ? ws->name : std::string("Vuma workspace");
        subtitle = channel->topic.empty() ? "From " + ws_name : ws_name + " · " + channel->topic;
    }
    double sub_x = title_x + title_size.width + 18;
    // With less than 48 of room the subtitle is left out altogether, rather than cut down to a few
    // letters.
    if (!subtitle.empty() && title_room_end - sub_x >= 48) {
        auto shown = dc.text.ellipsize(subtitle, 13, FontWeight::Normal, title_room_end - sub_x);
        dc.text.draw_text(dc.painter, shown, { sub_x, cy - 7 - 1 }, 13, c.text_secondary);
    }
    // Built from the full name and topic, not from the shortened texts drawn above, so it can show
    // what was cut off. A topic of only spaces adds no dash.
    f.win.header_tooltip = glyph + " " + channel->name;
    if (auto topic = base::trim_unicode_space(channel->topic); !topic.empty())
        f.win.header_tooltip += " — " + std::string(topic);
    return bottom;
}

namespace {

// Measured once per frame for the average advance that estimates bodies
// not shaped yet: letters in their usual mix, with spaces.
constexpr std::string_view average_text_sample = "the quick brown fox jumps over a lazy dog; THE QUICK BROWN FOX 0123";
// Must equal the sample's length: the average advance is the sample's width divided by this
// number, so changing the text means counting it again.
constexpr double average_text_sample_chars = 67;

struct ListMetrics {
    double left = 0;
    double text_left = 0;
    double text_width = 0;
    double reaction_h = 0;
};

void draw_empty_state(Frame& f, Rect list, document::Channel const& channel)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double cx = list.center().x;
    // The block sits at the middle of a short list but no more than 220 below the top of a tall
    // one: a height of 300 puts the circle at 150, a height of 600 at 220.
    double cy = list.y0 + std::min(list.height() / 2, 220.0);
    dc.painter.fill_circle({ cx, cy }, 30, c.lift(0.35));
    draw_text_centered(dc, "#", { cx - 30, cy - 30, cx + 30, cy + 30 }, 30, FontWeight::Bold, c.text_secondary);
    std::string title = "#" + channel.name;
    auto ts = dc.text.measure_weighted(title, 20, FontWeight::Bold);
    dc.text.draw_text_weighted(dc.painter, title, { cx - ts.width / 2, cy + 46 }, 20, FontWeight::Bold, c.text_primary);
    std::string line = f.data.writable() ? "This is the start of " + title + ". Write the first message to begin."
                                         : "There are no messages in " + title + " yet.";
    auto ls = dc.text.measure(line, 13);
    dc.text.draw_text(dc.painter, line, { cx - ls.width / 2, cy + 76 }, 13, c.text_secondary);
}

void draw_jump_pill(Frame& f, Rect list)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double s = std::min(f.win.scale, 1.35);
    std::string label = "↓ Jump to latest";
    auto size = dc.text.measure_weighted(label, 12.5, FontWeight::Semibold);
    double w = std::max(size.width + 28 * s, 152.0);
    double h = 36 * s;
    Rect pill { list.x1 - 16 - w, list.y1 - 14 - h, list.x1 - 16, list.y1 - 14 };
    dc.painter.shadow(pill, 10, 12, 3, ui::Color::rgba(0x000000, 0.29f));
    dc.painter.fill_rounded(pill, 10, f.hovered(pill) ? c.accent.mix(ui::Color::rgb(0xffffff), 0.12f) : c.accent);
    draw_text_centered(dc, label, pill, 12.5, FontWeight::Semibold, ui::Color::rgb(0xffffff));
    // The click region has a fixed height of 44 about the pill's centre. At scale 1 the pill is 36
    // high, so the region reaches 4 beyond it above and below.
    f.hit({ pill.x0, pill.center().y - 22, pill.x1, pill.center().y + 22 }, HitKind::JumpToLatest);
}

} // namespace

// Draws the input in place of a message's body, with the key hint, Save and Cancel beneath it, and
// returns where the row's content goes on. `body` is the input's own height: the box adds 16,
// which the insets of 8 above and below take up again.
double draw_edit_box(Frame& f, ui::TextInput& edit_input, double left, double width, double top, double body)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double scale = f.win.scale;
    Rect box { left - 8, top, left + width, top + body + 16 };
    p.fill_rounded(box, 10, c.input);
    p.stroke_rounded(box, 10, 1.6, c.focus);
    Rect input_rect { box.x0 + 10, box.y0 + 8, box.x1 - 14, box.y1 - 8 };
    edit_input.set_placeholder("Edit message…");
    edit_input.apply_layout_external(input_rect);
    edit_input.draw(p, dc.text, dc.theme);
    f.hit(box, HitKind::FocusEdit);
    double hy = box.y1 + 6;
    dc.text.draw_text(p, "Enter to save · Esc to cancel", { left, hy + 4 }, 11, c.text_secondary);
    auto save_size = dc.text.measure_weighted("Save", 12.5, FontWeight::Semibold);
    Rect save { box.x1 - save_size.width - 24, hy, box.x1, hy + 24 * scale };
    p.fill_rounded(save, 7, c.accent);
    draw_text_centered(dc, "Save", save, 12.5, FontWeight::Semibold, ui::Color::rgb(0xffffff));
    f.hit(save, HitKind::EditSave);
    auto cancel_w = dc.text.measure("Cancel", 12.5).width + 24;
    Rect cancel { save.x0 - 8 - cancel_w, save.y0, save.x0 - 8, save.y1 };
    ui::Button { "Cancel", 12.5, 7, ui::ButtonStyle::Ghost }.paint(p, dc.text, dc.theme, cancel,
        f.hovered(cancel) ? ui::ButtonState::Hovered : ui::ButtonState::Normal);
    f.hit(cancel, HitKind::EditCancel);
    // The 16 is the box's padding, and the last term is the button row: at scale 1, a gap of 6 and
    // buttons of 24. For a body of 19 the content goes on 65 below `top`.
    return top + body + 16 + 30 * scale;
}

// The order of the steps matters: the model is synchronised with the messages, the edited row gets
// its height, the scroll offset is settled, the rows near the view are measured, and only then is
// anything painted. Painting earlier would use positions that measuring can still change.
void draw_message_list(Frame& f, Rect list, ui::TextInput& edit_input, MessageListModel& model,
    MessageLayoutCache& cache)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto const& th = dc.theme;
    double scale = f.win.scale;
    auto const* channel = f.data.channel(f.view.current_channel);
    f.win.list_rect = list;
    if (!channel || list.height() <= 0)
        return;
    auto messages = f.data.messages;
    if (messages.empty()) {
        draw_empty_state(f, list, *channel);
        return;
    }

    ListMetrics m;
    m.left = list.x0;
    m.text_left = list.x0 + 70;
    m.text_width = std::max(list.x1 - m.text_left - 18, 80.0);
    m.reaction_h = std::max(dc.text.line_height(12.5) + 2 * th.s1, 26.0);
    MentionStyle mention_style { f.data.me.id, c.surface, c.text_primary };

    // Everything a row's height depends on; the rows themselves, with the
    // heights measured so far, live in the model between frames.
    RowMetrics metrics;
    metrics.text_width = m.text_width;
    metrics.text_scale = th.scale;
    metrics.scale = scale;
    metrics.name_h = dc.text.line_height(14.5);
    metrics.edited_h = dc.text.line_height(11.5) + 2;
    metrics.reaction_h = m.reaction_h;
    metrics.line_h = dc.text.line_height(15);
    metrics.char_w = dc.text.measure(average_text_sample, 15).width / average_text_sample_chars;
    // `moved` is the change in content height from the anchor row downward. It goes to
    // `settle_scroll`, because an offset counted from the bottom has to grow by the same amount
    // for the anchor to stay where it is.
    auto moved = model.sync(f.data.messages_owner, messages, f.data.message_revisions, metrics);
    if (model.size() == 0) {
        // Only thread replies: the day label and no rows.
        model.set_anchor(std::nullopt);
    }
    auto anchor = model.anchor();
    std::optional<std::string_view> editing;
    double edit_body = 0;
    if (f.win.editing_message) {
        editing = *f.win.editing_message;
        // The edited row takes its height from the input's content, which changes while the user
        // types, so it is computed anew each frame. The minimum of 19 keeps a box for an empty
        // text.
        edit_body = std::max(edit_input.content_height(dc.text, m.text_width - 24), 19.0);
    }
    for (auto [row, grew] : model.set_editing(editing, edit_body)) {
        // Only growth at or below the anchor counts. Growth above it raises the content height and
        // the anchor's own top equally, and the two cancel out on screen.
        if (moved && anchor && row >= *anchor)
            *moved += grew;
    }
    // Must use the same size, weight, width and mention layout as the drawing of the body further
    // down; otherwise the text would not fit the height kept for it.
    auto measure_body = [&](document::Message const& msg) {
        return msg.mentions.empty() ? dc.text.measure_wrapped(msg.text, 15, FontWeight::Normal, m.text_width).height
                                    : cache.mention_layout(dc.text, msg, m.text_width, mention_style).size().height;
    };
    // The rows are preceded by 36 for the day label and followed by 8 of space. The same 36
    // returns wherever a row position is turned into a screen position or back.
    auto content_height = [&] { return 36 + model.total() + 8; };

    // A pending reveal centres its row, and keeps it there while the rows
    // around it are measured.
    std::optional<std::size_t> pinned;
    std::optional<double> reveal;
    if (f.view.reveal_pending && f.view.revealed_message) {
        if ((pinned = model.row_of(*f.view.revealed_message))) {
            // The target is measured before its centre is taken, since an estimated height would
            // put the centre in the wrong place. A message that has no row of its own leaves both
            // `pinned` and `reveal` empty.
            model.measure(*pinned, measure_body);
            double centre_from_top = 36 + model.top(*pinned) + model.row(*pinned).height / 2;
            // The offset that puts the row's centre at the middle of the list. With content of
            // 2000, a centre at 1500 and a list of 600 it is 200; a centre at 1900 would give
            // -200, so the list stays at the bottom with 0.
            reveal = std::max(content_height() - centre_from_top - list.height() / 2, 0.0);
        }
    }
    double offset = settle_scroll(f.view, content_height(), list.height(), reveal, moved);

    // The rows in view and half a viewport around them are shaped. A row
    // that turns out taller or shorter than estimated moves the rows on one
    // side of the anchor, never the anchor: the row the reader saw at the top
    // last frame while it is still in view (so a page or wheel step moves
    // what was seen by exactly that step), else the new top row. Shaping may
    // bring more rows into view: repeat until none is left.
    auto origin_for = [&](double at) {
        double content = content_height();
        return content <= list.height() ? list.y0 : list.y1 - content + at;
    };
    // Positions above the first row, such as the day label or the margin over the list's top, are
    // raised to zero and so lead to the first row.
    auto row_at_screen = [&](double origin, double y) { return model.row_at(std::max(y - origin - 36, 0.0)); };
    std::size_t first_drawn = 0;
    std::size_t last_drawn = 0;
    // Each pass works out the visible range afresh, as new heights and a new offset may have
    // changed it. The loop ends with the first pass that measures nothing, when the range agrees
    // with the offset, or after nine passes at the latest. An empty model skips it, so no row is
    // looked up.
    for (int pass = 0; model.size() > 0; ++pass) {
        double origin = origin_for(offset);
        double margin = list.height() / 2;
        std::size_t from = row_at_screen(origin, list.y0 - margin);
        std::size_t to = row_at_screen(origin, list.y1 + margin);
        first_drawn = row_at_screen(origin, list.y0);
        last_drawn = row_at_screen(origin, list.y1);
        std::size_t anchor_row = pinned                                 ? *pinned
            : anchor && *anchor >= first_drawn && *anchor <= last_drawn ? *anchor
                                                                        : first_drawn;
        bool shaped = false;
        double grew_below = 0;
        for (std::size_t i = from; i <= to; ++i) {
            if (model.row(i).measured)
                continue;
            double grew = model.measure(i, measure_body);
            shaped = true;
            // The anchor's own growth is included: its top edge stays in place and the row extends
            // downward.
            if (i >= anchor_row)
                grew_below += grew;
        }
        if (!shaped || pass == 8)
            break;
        // No reveal is passed here: the pinned row already serves as the anchor, which holds it in
        // place while its neighbours change height.
        offset = settle_scroll(f.view, content_height(), list.height(), std::nullopt, grew_below);
    }
    double origin = origin_for(offset);
    // Kept for the next frame, which holds this row in place when messages or heights change. It
    // is taken from the final offset, after the last measurement.
    if (model.size() > 0)
        model.set_anchor(row_at_screen(origin, list.y0));

    auto& p = dc.painter;
    // The clip keeps rows that are partly in view from painting over the header or the composer.
    // No path may leave the function before the matching restore.
    p.save();
    p.clip_rect(list);

    // Day label.
    {
        std::string label = day_label(messages.front().ts, day_reference);
        auto size = dc.text.measure(label, 11.5);
        double tx = list.center().x - size.width / 2;
        // The label belongs to the content and scrolls away with it, so it is skipped once its
        // band has passed the top of the list.
        if (origin + 40 > list.y0) {
            dc.text.draw_text(p, label, { tx, origin + 11 }, 11.5, c.text_secondary);
            auto edge = ui::surface::edge_on(c.surface);
            p.line({ list.x0 + 24, origin + 18 }, { tx - 14, origin + 18 }, 1, edge);
            p.line({ tx + size.width + 14, origin + 18 }, { list.x1 - 24, origin + 18 }, 1, edge);
        }
    }

    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    double y = origin + 36 + (model.size() > 0 ? model.top(first_drawn) : 0);
    for (std::size_t index = first_drawn; model.size() > 0 && index <= last_drawn; ++index) {
        auto const& row = model.row(index);
        double top = y;
        // The next row's position comes from the model's height, not from where the drawing below
        // ends. Each step that advances `t` must therefore agree with that height, or rows would
        // overlap or leave gaps.
        y += row.height;
        auto const& msg = model.message(index);
        Rect row_rect { list.x0 + 4, top, list.x1 - 4, top + row.height };
        // The highlight of a revealed message takes precedence over hover, and hover is not shown
        // while a popover is open.
        if (f.view.revealed_message == msg.id)
            p.fill_rounded(row_rect, 8, c.lift(0.45));
        else if (f.hovered(row_rect) && !f.win.any_popover_open())
            p.fill_rounded(row_rect, 8, c.lift(0.18));
        bool mine = f.data.me.is(msg.author);
        if (mine)
            f.hit(row_rect, HitKind::MessageMenu, msg.id);
        // Records the visible part of the row together with its index in the model, so a row cut
        // off by the list's edge is listed with the smaller rectangle.
        if (auto shown = row_rect.intersected(list); !shown.is_empty())
            f.win.messages_in_view.push_back({ msg.id, shown, index });

        double t = top;
        if (row.first) {
            t += 14;
            auto const* author = find_person(f.data.people, msg.author);
            // An author missing from the people list still gets a colour, derived from the id, but
            // no presence status. The local user's own colour replaces either choice.
            auto color = ui::presence::palette_color(
                author ? static_cast<unsigned>(author->color_idx) : ui::presence::color_index_for(msg.author));
            if (mine)
                color = ui::presence::palette_color(static_cast<unsigned>(f.data.me.color_idx));
            std::string initials = author ? author->initials : std::string(mine ? f.data.me.initials : "?");
            draw_avatar(dc, { list.x0 + 36, t + 20 }, 20, color, initials,
                author ? std::optional(author->status) : std::nullopt, c.surface);
            auto name = display_name(names, msg.author);
            auto name_color = ensure_contrast(color, c.surface, 4.5, c.text_primary);
            auto name_size = dc.text.measure_weighted(name, 14.5, FontWeight::Semibold);
            dc.text.draw_text_weighted(p, name, { m.text_left, t }, 14.5, FontWeight::Semibold, name_color);
            auto time = time_of_day(msg.ts);
            double time_h = dc.text.line_height(11.5);
            dc.text.draw_text(p, time, { m.text_left + name_size.width + th.s2, t + name_size.height - time_h - 1 },
                11.5, c.text_secondary);
            t += metrics.name_h;
        } else {
            t += 3;
        }

        if (row.editing) {
            t = draw_edit_box(f, edit_input, m.text_left, m.text_width, t, row.body);
        } else if (row.body > 0) {
            if (msg.mentions.empty())
                dc.text.draw_wrapped(p, msg.text, { m.text_left, t }, 15, FontWeight::Normal, m.text_width,
                    c.text_primary);
            else
                cache.mention_layout(dc.text, msg, m.text_width, mention_style).draw(p, { m.text_left, t });
            t += row.body + 2;
        }

        if (msg.edited && !row.editing) {
            std::string link = "(edited) · view history";
            auto size = dc.text.measure(link, 11.5);
            Rect r { m.text_left, t, m.text_left + size.width, t + size.height };
            dc.text.draw_text(p, link, { r.x0, r.y0 }, 11.5, f.hovered(r) ? c.text_primary : c.text_secondary);
            f.hit(r, HitKind::EditHistory, msg.id, {}, { r.x0, r.y0 + 18 });
            t += metrics.edited_h;
        }

        if (msg.attachment)
            t = draw_attachment_card(f, *msg.attachment, m.text_left, t, m.text_width);

        if (!msg.reactions.empty()) {
            double x = m.text_left;
            double h = m.reaction_h;
            for (auto const& group : msg.reactions) {
                std::string text = group.emoji + "  " + std::to_string(group.users.size());
                auto size = dc.text.measure(text, 12.5);
                Rect chip { x, t + 3, x + size.width + 20, t + 3 + h };
                // Whether the local user has reacted decides the accent colours; it is looked up
                // by the main id, not by the aliases.
                bool reacted = std::find(group.users.begin(), group.users.end(), f.data.me.id) != group.users.end();
                if (reacted) {
                    p.fill_rounded(chip, h / 2, c.accent.with_alpha(f.hovered(chip) ? 0.32f : 0.22f));
                    p.stroke_rounded(chip, h / 2, 1, c.accent);
                } else {
                    p.fill_rounded(chip, h / 2, f.hovered(chip) ? c.lift(0.55) : c.lift(0.35));
                }
                draw_text_centered(dc, text, chip, 12.5, FontWeight::Normal, reacted ? c.accent_text : c.text_primary);
                f.hit(chip, HitKind::Reaction, msg.id, group.emoji);
                x = chip.x1 + th.s2;
            }
            Rect add { x, t + 3, x + 34, t + 3 + h };
            p.fill_rounded(add, h / 2, f.hovered(add) ? c.lift(0.55) : c.lift(0.25));
            draw_text_centered(dc, "☺", add, 14, FontWeight::Normal, c.text_secondary);
            f.hit(add, HitKind::AddReaction, msg.id, {}, { add.x0, add.y1 + 6 });
            // The chips start 3 below `t` and the step adds 6 to their height, which leaves 3
            // beneath them: chips of 26 take up 32.
            t += m.reaction_h + 6;
        }

        if (auto thread = model.replies(msg.id); !thread.empty()) {
            double h = std::max(dc.text.line_height(13) + 2 * th.s2, 38.0);
            Rect box { m.text_left, t + 4, m.text_left + std::min(m.text_width, 360.0), t + 4 + h };
            bool open = f.view.thread_parent == msg.id;
            if (open) {
                p.fill_rounded(box, 10, c.accent.with_alpha(0.14f));
                p.stroke_rounded(box, 10, 1, c.accent.scaled_alpha(0.5f));
            } else {
                p.fill_rounded(box, 10, f.hovered(box) ? c.lift(0.55) : c.lift(0.35));
            }
            // Collects up to three different authors in the order of their first reply: replies by
            // A, B, A, C and D show A, B and C. The views point into the replies' own strings and
            // are used only within this row.
            std::vector<std::string_view> authors;
            for (auto const* reply : thread) {
                if (std::find(authors.begin(), authors.end(), reply->author) == authors.end())
                    authors.push_back(reply->author);
                if (authors.size() == 3)
                    break;
            }
            // The centres are 17 apart and the circles 22 wide, so neighbours overlap by 5. Three
            // avatars stand at 25, 42 and 59 from the box's left edge, and the text begins at 80.
            double ax = box.x0 + 25;
            for (auto author : authors) {
                auto const* person = find_person(f.data.people, author);
                draw_avatar(dc, { ax, box.center().y }, 11,
                    ui::presence::palette_color(person ? static_cast<unsigned>(person->color_idx) : 0),
                    person ? person->initials : "?", std::nullopt, c.surface);
                ax += 17;
            }
            double tx = ax + 4;
            auto count = reply_count_text(thread.size());
            double w = draw_text_vcentered(dc, count, tx, box.center().y, 13, FontWeight::Semibold, c.selected_text);
            draw_text_vcentered(dc, "last reply " + time_of_day(thread.back()->ts), tx + w + 10, box.center().y, 11,
                FontWeight::Normal, c.text_secondary);
            // The thread box is the last part of a row, so `t` is not advanced past it; its height
            // still has to be contained in the row's.
            f.hit(box, HitKind::OpenThread, msg.id);
        }
    }
    p.restore();
    // Drawn after the restore, so the pill lies above the rows and outside their clip.
    if (!f.view.stick_to_latest)
        draw_jump_pill(f, list);
}

} // namespace chat_ui
