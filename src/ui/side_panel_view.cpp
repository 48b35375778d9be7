#include "src/ui/side_panel_view.h"

#include "src/platform/ui/button.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_input.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/composer_view.h"
#include "src/ui/draw_helpers.h"
#include "src/ui/message_rules.h"

#include <algorithm>
#include <map>

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

namespace {

bool is_local_user(LocalUser const& me, std::string_view id)
{
    return id == me.id || std::find(me.alias_ids.begin(), me.alias_ids.end(), id) != me.alias_ids.end();
}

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
    return "Offline";
}

std::string people_title(std::span<document::Person const> people)
{
    return any_agent(people) ? "Collaborators" : "People";
}

std::string people_subtitle(std::span<document::Person const> people, std::string_view workspace_name)
{
    bool one = people.size() == 1;
    std::string_view noun = any_agent(people) ? (one ? "collaborator" : "collaborators") : (one ? "person" : "people");
    return std::to_string(people.size()) + " " + std::string(noun) + " · " + std::string(workspace_name);
}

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
            for (auto const& member : members)
                voice_of.emplace(member.user, channel->name);
        }
    }

    NameContext names { data.me.id, data.me.alias_ids, data.people };
    std::vector<PeopleEntry> entries;
    entries.reserve(data.workspace_people.size());
    for (auto const& person : data.workspace_people) {
        bool local = is_local_user(data.me, person.id);
        std::string name = !person.name.empty() ? person.name
            : local && !data.me.name.empty()    ? std::string(data.me.name)
                                                : display_name(names, person.id);
        // Being the local user says more than being an agent: an agent
        // running as this user is still "you".
        std::string label = local ? name + " (you)" : person.agent ? name + " (agent)" : name;
        auto voice = voice_of.find(person.id);
        bool in_voice = voice != voice_of.end();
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

    double name_room = x1 - 14 - (x0 + 60);
    double row_h = 46;
    auto entries = people_entries(f.data, f.view.current_workspace);
    double top = y0 + 60;
    for (auto const& entry : entries) {
        if (top + row_h > panel.y1)
            break;
        auto const& person = *entry.person;
        bool revealed = f.view.revealed_person == person.id;
        ui::Color behind = c.panel;
        if (revealed) {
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

double draw_panel_header(Frame& f, Rect panel, std::string_view title, HitKind close)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double bottom = panel.y0 + 60 * f.win.scale;
    double cy = (panel.y0 + bottom) / 2;
    draw_text_vcentered(dc, title, panel.x0 + 20, cy, dc.theme.title_size, FontWeight::Semibold, c.text_primary);
    Rect x { panel.x1 - 16 - 32, cy - 16, panel.x1 - 16, cy + 16 };
    ui::Button { "✕", 14, 8, ui::ButtonStyle::Ghost }.paint(dc.painter, dc.text, dc.theme, x,
        f.hovered(x) ? ui::ButtonState::Hovered : ui::ButtonState::Normal);
    f.hit(x, close);
    dc.painter.line({ panel.x0, bottom - 0.5 }, { panel.x1, bottom - 0.5 }, 1, ui::surface::edge_on(c.panel));
    return bottom;
}

void draw_thread(Frame& f, Rect panel, ui::TextInput& input)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double top = draw_panel_header(f, panel, "Thread", HitKind::CloseThread);
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    double composer_h = 64 * f.win.scale;
    Rect composer { panel.x0 + 12, panel.y1 - composer_h - 12, panel.x1 - 12, panel.y1 - 12 };
    double width = panel.width() - 40 - 36;
    double y = top + 14;
    dc.painter.save();
    dc.painter.clip_rect({ panel.x0, top, panel.x1, composer.y0 - 6 });
    auto draw_entry = [&](document::Message const& msg) {
        auto const* author = find_person(f.data.people, msg.author);
        draw_avatar(dc, { panel.x0 + 34, y + 14 }, 14,
            ui::presence::palette_color(author ? static_cast<unsigned>(author->color_idx) : 0),
            author ? author->initials : "?", std::nullopt, c.panel);
        double x = panel.x0 + 56;
        auto name = display_name(names, msg.author);
        double w = dc.text.measure_weighted(name, 13, FontWeight::Semibold).width;
        dc.text.draw_text_weighted(dc.painter, name, { x, y }, 13, FontWeight::Semibold, c.text_primary);
        dc.text.draw_text(dc.painter, time_of_day(msg.ts), { x + w + 8, y + 1 }, 11, c.text_secondary);
        y += dc.text.line_height(13) + 2;
        auto size = dc.text.measure_wrapped(msg.text, 13.5, FontWeight::Normal, width);
        dc.text.draw_wrapped(dc.painter, msg.text, { x, y }, 13.5, FontWeight::Normal, width, c.text_primary);
        y += size.height + 14;
    };
    std::size_t replies = 0;
    for (auto const& msg : f.data.messages) {
        if (msg.id == *f.view.thread_parent) {
            draw_entry(msg);
            break;
        }
    }
    for (auto const& msg : f.data.messages)
        replies += msg.parent == f.view.thread_parent;
    dc.text.draw_text(dc.painter, reply_count_text(replies), { panel.x0 + 20, y }, 11.5, c.text_secondary);
    dc.painter.line({ panel.x0 + 20 + dc.text.measure(reply_count_text(replies), 11.5).width + 10, y + 8 },
        { panel.x1 - 20, y + 8 }, 1, ui::surface::edge_on(c.panel));
    y += 24;
    for (auto const& msg : f.data.messages) {
        if (msg.parent == f.view.thread_parent)
            draw_entry(msg);
    }
    dc.painter.restore();
    if (f.data.writable()) {
        bool focused = f.view.thread_composer_active && !f.win.editing_message;
        draw_composer(f, composer, input, focused, AttachButton::Hidden, HitKind::FocusThread);
    } else {
        draw_view_only_notice(f, composer);
    }
}

} // namespace

void draw_side_panel(Frame& f, Rect panel, ui::TextInput& thread_input)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    ui::surface::shadow(dc.painter, panel, 0, dc.theme, ui::surface::Elevation::Raised);
    dc.painter.fill_rect(panel, c.panel);
    ui::chrome::shell::panel_border(dc.painter, panel, ui::chrome::shell::Side::Left, c.panel);
    // The panel swallows clicks that land on nothing of its own, so they never
    // reach what lies beneath it: a message-menu region without a message
    // does nothing on either button.
    f.hit(panel, HitKind::MessageMenu);
    if (f.view.thread_parent)
        draw_thread(f, panel, thread_input);
    else
        draw_people(f, panel);
}

} // namespace chat_ui
