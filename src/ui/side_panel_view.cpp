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

namespace chat_ui {

using ui::FontWeight;
using ui::Rect;

namespace {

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

void draw_people(Frame& f, Rect panel)
{
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    double y = draw_panel_header(f, panel, "People", HitKind::ToggleRightFlap) + 12;
    NameContext names { f.data.me.id, f.data.me.alias_ids, f.data.people };
    for (auto const& person : f.data.workspace_people) {
        if (y > panel.y1)
            break;
        Rect row { panel.x0 + 8, y, panel.x1 - 8, y + 44 };
        if (f.view.revealed_person == person.id)
            dc.painter.fill_rounded(row, 8, c.lift(0.45));
        draw_avatar(dc, { row.x0 + 26, row.center().y }, 16,
            ui::presence::palette_color(static_cast<unsigned>(person.color_idx)), person.initials, person.status,
            c.panel);
        std::string name = person.name.empty() ? display_name(names, person.id) : person.name;
        if (person.id == f.data.me.id)
            name += " (you)";
        name = dc.text.ellipsize(name, 14, FontWeight::Medium, row.width() - 110);
        double w = draw_text_vcentered(dc, name, row.x0 + 52, row.center().y, 14, FontWeight::Medium, c.text_primary);
        if (person.agent) {
            auto size = dc.text.measure("agent", 10.5);
            Rect tag { row.x0 + 52 + w + 8, row.center().y - 9, row.x0 + 52 + w + 8 + size.width + 12,
                row.center().y + 9 };
            dc.painter.fill_rounded(tag, 9, c.accent.with_alpha(0.22f));
            draw_text_centered(dc, "agent", tag, 10.5, FontWeight::Medium, c.accent_text);
        }
        y = row.y1 + 2;
    }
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
