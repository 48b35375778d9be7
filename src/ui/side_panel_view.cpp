/*
 * Paints the right-hand panel and registers its click regions, choosing between one open thread
 * and the people of the workspace. A thread is laid out from both ends: the header sits at the
 * top, the composer's height is measured from its draft at the bottom, and the messages fill the
 * clipped space between, each row returning the y where the next one begins. The people branch
 * first builds sorted, labelled entries, then paints as many whole rows as fit. The panel's own
 * click region is registered before those of the controls inside it.
 */
#include "src/ui/side_panel_view.h"

#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/attachment_card.h"
#include "src/ui/composer_view.h"
#include "src/ui/conversation_view.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/message_rules.h"

#include <algorithm>
#include <map>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

namespace {

bool any_agent(std::span<document::Person const> people)
{
    return std::any_of(people.begin(), people.end(), [](auto const& p) { return p.agent; });
}

ui::ButtonState state_for(Frame const& f, Rect r)
{
    return f.hovered(r) ? ui::ButtonState::Hovered : ui::ButtonState::Normal;
}

} // namespace

std::string_view presence_label(document::PersonStatus status)
{
    switch (status) {
    case document::PersonStatus::Online:
        return "Online";
    case document::PersonStatus::Idle:
        return "Idle";
    case document::PersonStatus::Dnd:
        return "Do not disturb";
    case document::PersonStatus::Offline:
        return "Offline";
    }
    // Reached only by a value outside the four enumerators; the switch has no default.
    return "Offline";
}

std::string people_title(std::span<document::Person const> people)
{
    return any_agent(people) ? "Collaborators" : "People";
}

std::string people_subtitle(std::span<document::Person const> people, std::string_view workspace_name)
{
    bool one = people.size() == 1;
    // Only a count of exactly one takes the singular, so an empty list reads "0 people".
    std::string_view noun = any_agent(people) ? (one ? "collaborator" : "collaborators") : (one ? "person" : "people");
    return std::to_string(people.size()) + " " + std::string(noun) + " · " + std::string(workspace_name);
}

// Works in two passes: the voice channels are turned into a map from user to channel name, then
// each person is looked up in it once while the entry is built. The sort comes last, because it
// needs the finished keys and names.
std::vector<PeopleEntry> people_entries(ViewData const& data, std::string_view workspace)
{
    // Who is in which voice channel of this workspace; someone listed in two
    // channels shows the first by channel id.
    std::map<std::string_view, std::string_view> voice_of;
    if (data.voice_participants) {
        for (auto const& [channel_id, members] : *data.voice_participants) {
            auto const* channel = data.channel(channel_id);
            if (!channel || channel->workspace != workspace)
                continue;
            // emplace leaves an existing key alone, which is what makes the first channel win;
            // assigning through operator[] would let the last one win.
            for (auto const& member : members)
                voice_of.emplace(member.user, channel->name);
        }
    }

    NameContext names { data.me.id, data.me.alias_ids, data.people };
    std::vector<PeopleEntry> entries;
    entries.reserve(data.workspace_people.size());
    for (auto const& person : data.workspace_people) {
        bool local = data.me.is(person.id);
        // The person's own record comes first, then the local user's name from `me`, and last
        // display_name, which falls back to a fragment of the id.
        std::string name = !person.name.empty() ? person.name
            : local && !data.me.name.empty()    ? std::string(data.me.name)
                                                : display_name(names, person.id);
        // Being the local user says more than being an agent: an agent
        // running as this user is still "you".
        std::string label = local ? name + " (you)" : person.agent ? name + " (agent)" : name;
        auto voice = voice_of.find(person.id);
        bool in_voice = voice != voice_of.end();
        // The label has to be built before this point, because the name is moved into the entry
        // here. Only the name takes part in the sort, so the "(you)" and "(agent)" suffixes do not
        // affect the order.
        entries.push_back({ &person, std::move(name), std::move(label),
            in_voice ? std::optional<std::string>(voice->second) : std::nullopt,
            in_voice ? 0 : static_cast<int>(person.status) + 1 });
    }
    std::stable_sort(entries.begin(), entries.end(), [](PeopleEntry const& a, PeopleEntry const& b) {
        if (a.sort_key != b.sort_key)
            return a.sort_key < b.sort_key;
        return a.name < b.name;
    });
    return entries;
}

// Finds both in one walk, wherever the parent stands among the messages. The id is tested first,
// so the parent is never listed among its own replies. The result points into `messages` and is
// valid only while those records stay in place.
ThreadEntries thread_entries(std::span<document::Message const> messages, std::string_view parent_id)
{
    ThreadEntries out;
    for (auto const& msg : messages) {
        if (msg.id == parent_id)
            out.parent = &msg;
        else if (msg.parent == parent_id)
            out.replies.push_back(&msg);
    }
    return out;
}

namespace {

// A message's attachment card in a thread row, below its text, at the
// thread's text width; returns the y below the room the card keeps.
double draw_thread_attachment(Frame& f, document::Message const& msg, double x, double top, double width)
{
    if (!msg.attachment)
        return top;
    return draw_attachment_card(f, *msg.attachment, x, top, width);
}

} // namespace

// Lays the row out downwards with a running `y`: name line, text or edit box, attachment, chips,
// then a gap. The height is known only after drawing, so callers stack rows by passing the
// returned bottom as the next top.
double draw_thread_row(Frame& f, document::Message const& msg, double avatar_x, double text_x, double text_width,
    double top, ui::TextInput* edit_input)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double scale = f.win.scale;
    // Avatar sizes follow the window scale only up to 1.2, while the vertical steps of the row
    // keep growing with it.
    double s = std::min(scale, 1.2);

    bool mine = f.data.me.is(msg.author);
    auto const* author = find_person(f.data.people, msg.author);
    // The local user's own colour wins over the one in the people list, and an author missing from
    // that list gets a colour computed from the id. The initials below use another order: the
    // people list first, then the local user's, then "?".
    auto color = ui::presence::palette_color(mine ? static_cast<unsigned>(f.data.me.color_idx)
            : author                              ? static_cast<unsigned>(author->color_idx)
                                                  : ui::presence::color_index_for(msg.author));
    std::string initials = author ? author->initials : std::string(mine ? f.data.me.initials : "?");
    draw_avatar(dc, { avatar_x + 16 * s, top + 14 * scale }, 14 * s, color, initials,
        author ? std::optional(author->status) : std::nullopt, c.panel);

    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    auto time = time_of_day(msg.ts);
    double time_w = dc.text.measure(time, 11).width;
    // The time is measured first and its width and gap are taken off the name's room, so a long
    // name is shortened instead of pushing the time out of the text column.
    auto name = dc.text.ellipsize(display_name(names, msg.author), 13.5, FontWeight::Semibold,
        text_width - time_w - 8 * scale);
    double name_w = dc.text.measure_weighted(name, 13.5, FontWeight::Semibold).width;
    dc.text.draw_text_weighted(p, name, { text_x, top }, 13.5, FontWeight::Semibold,
        ensure_contrast(color, c.panel, 4.5, c.text_primary));
    dc.text.draw_text(p, time, { text_x + name_w + 8 * scale, top + 2 * scale }, 11, c.text_secondary);

    double y = top + 19 * scale;
    // The edit box needs both a matching id and an input from the caller; without the input the
    // message keeps showing its text. An empty draft is measured as "Ag", so the box still has the
    // height of a line, and never less than 19 px.
    if (edit_input && f.win.editing_message == msg.id) {
        auto draft = edit_input->text();
        double body = std::max(dc.text
                                   .measure_wrapped(draft.empty() ? std::string_view("Ag") : std::string_view(draft),
                                       15, FontWeight::Normal, text_width)
                                   .height,
            19.0);
        y = draw_edit_box(f, *edit_input, text_x + 8, text_width - 8, y, body);
    } else if (!msg.text.empty()) {
        dc.text.draw_wrapped(p, msg.text, { text_x, y }, 14, FontWeight::Normal, text_width, c.text_primary);
        // The measurement must use the same size, weight and width as the drawing above, or what
        // follows would overlap the text or leave a gap.
        y += dc.text.measure_wrapped(msg.text, 14, FontWeight::Normal, text_width).height;
    }
    y = draw_thread_attachment(f, msg, text_x, y, text_width);

    // Read-only chips: reacting happens in the conversation, where the
    // message has its full row. Chips that do not fit wrap onto further
    // lines, as close to each other as the chips are side by side.
    if (!msg.reactions.empty()) {
        // Chips keep a height of 22 px at every scale while the gap and the line height grow. At
        // scale 1 the first line of chips starts at y + 3 and a second at y + 30, and the two
        // lines together take 27 + 28 = 55 px.
        double chip_h = 22;
        double gap = 5 * scale;
        double line_h = 28 * scale;
        double x = text_x;
        double chip_top = y + (line_h - chip_h) / 2;
        for (auto const& group : msg.reactions) {
            std::string text = group.emoji + " " + std::to_string(group.users.size());
            double w = dc.text.measure(text, 11.5).width + 16;
            // The first chip of a line is never wrapped: one wider than the column would not fit
            // on the next line either, and wrapping it would only leave an empty line above.
            if (x > text_x && x + w > text_x + text_width) {
                x = text_x;
                y += chip_h + gap;
                chip_top += chip_h + gap;
            }
            Rect chip { x, chip_top, x + w, chip_top + chip_h };
            p.fill_rounded(chip, 11, c.lift(0.35));
            draw_text_centered(dc, text, chip, 11.5, FontWeight::Normal, c.text_primary);
            x = chip.x1 + gap;
        }
        y += line_h;
    }
    return y + 10 * scale;
}

namespace {

void draw_people(Frame& f, Rect panel)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double x0 = panel.x0;
    double x1 = panel.x1;
    double y0 = panel.y0;

    auto people = f.data.workspace_people;
    auto const* ws = f.data.workspace(f.view.current_workspace);
    dc.text.draw_text_weighted(p, people_title(people), { x0 + 16, y0 + 12 }, 15, FontWeight::Semibold, c.text_primary);
    auto subtitle = dc.text.ellipsize(people_subtitle(people, ws ? std::string_view(ws->name) : std::string_view()),
        11.5, FontWeight::Normal, panel.width() - 70);
    dc.text.draw_text(p, subtitle, { x0 + 16, y0 + 12 + dc.text.line_height(15) + 1 }, 11.5, c.text_secondary);

    Rect close { x1 - 40, y0 + 12, x1 - 12, y0 + 40 };
    ui::Button { "✕", 14, 8, ui::ButtonStyle::Ghost }.paint(p, dc.text, dc.theme, close, state_for(f, close));
    f.hit(close, HitKind::ToggleRightFlap);
    p.line({ x0, y0 + 52 - 0.5 }, { x1, y0 + 52 - 0.5 }, 1, ui::surface::edge_on(c.panel));

    // The room from the text column at x0 + 60 to 14 px before the right edge; both the label and
    // the status line are shortened to it.
    double name_room = x1 - 14 - (x0 + 60);
    double row_h = 46;
    auto entries = people_entries(f.data, f.view.current_workspace);
    double top = y0 + 60;
    for (auto const& entry : entries) {
        // A row that would cross the bottom edge is left out whole, with all after it. In a panel
        // 200 px tall, three rows end at 60 + 3 * 46 = 198 and a fourth is not drawn.
        if (top + row_h > panel.y1)
            break;
        auto const& person = *entry.person;
        bool revealed = f.view.revealed_person == person.id;
        ui::Color behind = c.panel;
        if (revealed) {
            // The avatar is given this same colour as its background, so it has to change together
            // with the row's fill.
            behind = c.lift(0.55);
            p.fill_rounded({ x0 + 8, top, x1 - 8, top + row_h }, 10, behind);
        }
        double cy = top + 23;
        draw_avatar(dc, { x0 + 32, cy }, 16, ui::presence::palette_color(static_cast<unsigned>(person.color_idx)),
            person.initials, person.status, behind);
        auto label = dc.text.ellipsize(entry.label, 14, FontWeight::Semibold, name_room);
        dc.text.draw_text_weighted(p, label, { x0 + 60, cy - 14 }, 14, FontWeight::Semibold, c.text_primary);
        std::string status = entry.voice_channel ? "🔊 In voice · " + *entry.voice_channel
                                                 : std::string(presence_label(person.status));
        dc.text.draw_text(p, dc.text.ellipsize(status, 11.5, FontWeight::Normal, name_room), { x0 + 60, cy + 2 }, 11.5,
            entry.voice_channel ? c.success : c.text_secondary);
        top += row_h;
    }
}

// The base of 76 px already holds one 19 px line, so only the height beyond that is added: a 57 px
// draft gives 76 + 38 = 114. From a draft of 143 px on, the composer stays at 200.
double thread_composer_height(double draft_height)
{
    return std::clamp(76 + std::max(draft_height - 19, 0.0), 76.0, 200.0);
}

// Requires `thread_parent` to be set, since it is dereferenced without a check. The composer is
// measured before any message is drawn, because its top edge bounds the message area, but it is
// painted last.
void draw_thread(Frame& f, Rect panel, ui::TextInput& input, ui::TextInput& edit_input)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    double x0 = panel.x0;
    double x1 = panel.x1;
    double y0 = panel.y0;
    double scale = f.win.scale;
    double s = std::min(scale, 1.2);
    // A compact window gives the thread the whole content area, so the way
    // out reads as a step back rather than closing a side panel.
    bool back = f.win.modes.compact && scale <= 1.25;

    double header_bottom = y0 + 52 * scale;
    p.line({ x0, header_bottom - 0.5 }, { x1, header_bottom - 0.5 }, 1, ui::surface::edge_on(c.panel));
    Rect close = back ? Rect { x0 + 12, y0 + 10, x0 + 78, y0 + 42 }
                      : Rect { x1 - 12 - 44 * s, y0 + 8 * scale, x1 - 12, y0 + 8 * scale + 44 * s };
    ui::Button { back ? "← Back" : "✕", 13, 8, back ? ui::ButtonStyle::Secondary : ui::ButtonStyle::Ghost }.paint(p,
        dc.text, dc.theme, close, state_for(f, close));
    f.hit(close, HitKind::CloseThread);

    double title_x = back ? x0 + 92 : x0 + 16 * s;
    // The title runs from the back button to the right padding, or from the left padding to the
    // close button, depending on the side the button is on.
    double title_room = (back ? x1 - 16 * s : close.x0 - 8) - title_x;
    double title_h = dc.text.line_height(15);
    // Centres the two lines, title and channel name, as one block in the header.
    double title_top = y0 + (header_bottom - y0 - title_h - dc.text.line_height(11.5)) / 2;
    dc.text.draw_text_weighted(p, dc.text.ellipsize("Thread", 15, FontWeight::Semibold, title_room),
        { title_x, title_top }, 15, FontWeight::Semibold, c.text_primary);
    auto const* channel = f.data.channel(f.view.current_channel);
    std::string channel_name = "#" + (channel ? channel->name : std::string());
    dc.text.draw_text(p, dc.text.ellipsize(channel_name, 11.5, FontWeight::Normal, title_room),
        { title_x, title_top + title_h }, 11.5, c.text_secondary);

    // The top is only a placeholder here: the wrap width depends on the left and right edges, the
    // draft's height on that width, and the top on that height. The bottom stays fixed, so a
    // longer draft grows the box upwards.
    Rect composer { x0 + 12, 0, x1 - 12, panel.y1 - 12 };
    std::string_view draft = input.text().empty() ? std::string_view("Ag") : std::string_view(input.text());
    double draft_h = dc.text
                         .measure_wrapped(draft, 15, FontWeight::Normal, composer_text_width(composer.x0, composer.x1))
                         .height;
    composer.y0 = composer.y1 - thread_composer_height(draft_h);

    double avatar_x = x0 + 16 * s;
    double text_x = x0 + 58 * s;
    // The floor keeps the wrap width positive when the panel is very narrow.
    double text_width = std::max(x1 - 14 * s - text_x, 60.0);
    auto thread = thread_entries(f.data.messages, *f.view.thread_parent);
    p.save();
    // Without the clip, a row that starts above the composer and ends below its top would paint
    // into the composer's area.
    p.clip_rect({ x0, header_bottom, x1, composer.y0 });
    double y = header_bottom + 12 * scale;
    // With the parent deleted there is no divider or count either, and the replies start right
    // under the header.
    if (thread.parent) {
        // No edit input is passed, so the parent shows its text even while it is the message being
        // edited; only replies turn into an edit box here.
        double parent_bottom = draw_thread_row(f, *thread.parent, avatar_x, text_x, text_width, y);
        // The divider spans the text column, mirrored on the right, with
        // the reply count in its middle.
        auto count = reply_count_text(thread.replies.size());
        auto size = dc.text.measure(count, 11.5);
        double line_y = parent_bottom + 14;
        // In a panel from 0 to 360 at scale 1 the margin is 58. A count 60 px wide covers 150 to
        // 210, which leaves lines from 58 to 140 and from 220 to 302. A side with no room left for
        // its line is skipped.
        double margin = text_x - x0;
        double cx = (x0 + x1) / 2;
        double tx0 = cx - size.width / 2;
        double tx1 = cx + size.width / 2;
        dc.text.draw_text(p, count, { tx0, line_y - size.height / 2 }, 11.5, c.text_secondary);
        auto edge = ui::surface::edge_on(c.panel);
        if (tx0 - 10 * scale > text_x)
            p.line({ text_x, line_y }, { tx0 - 10 * scale, line_y }, 1, edge);
        if (tx1 + 10 * scale < x1 - margin)
            p.line({ tx1 + 10 * scale, line_y }, { x1 - margin, line_y }, 1, edge);
        y = parent_bottom + 30 * scale;
    }
    for (auto const* reply : thread.replies) {
        // Each row starts below the one before, so once one starts under the composer's top, no
        // later reply can be in view.
        if (y > composer.y0)
            break;
        y = draw_thread_row(f, *reply, avatar_x, text_x, text_width, y, &edit_input);
    }
    p.restore();

    if (f.data.writable()) {
        // An open message edit takes the focus, so the composer is not drawn as focused at the
        // same time.
        bool focused = f.view.thread_composer_active && !f.win.editing_message;
        draw_composer(f, composer, input, focused, AttachButton::Hidden, HitKind::FocusThread);
    } else {
        draw_view_only_notice(f, composer);
    }
}

} // namespace

void draw_side_panel(Frame& f, Rect panel, ui::TextInput& thread_input, ui::TextInput& edit_input)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    // The shadow goes first, so that the panel's fill covers whatever part of it falls inside the
    // panel.
    ui::surface::shadow(dc.painter, panel, 0, dc.theme, ui::surface::Elevation::Raised);
    dc.painter.fill_rect(panel, c.panel);
    ui::chrome::shell::panel_border(dc.painter, panel, ui::chrome::shell::Side::Left, c.panel);
    // The panel swallows clicks that land on nothing of its own, so they never
    // reach what lies beneath it: a message-menu region without a message
    // does nothing on either button.
    f.hit(panel, HitKind::MessageMenu);
    // An open thread takes precedence over the people list, and this test is what meets
    // draw_thread's need for a set parent id.
    if (f.view.thread_parent)
        draw_thread(f, panel, thread_input, edit_input);
    else
        draw_people(f, panel);
}

} // namespace chat_ui
