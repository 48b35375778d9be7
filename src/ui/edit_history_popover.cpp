/*
 * Shows the versions of one message as a card that is measured first and drawn second. The target
 * id in the window state is looked up among the loaded messages, the versions are listed, and
 * their wrapped heights give the card height, which in turn decides where the card fits. The
 * drawing pass reuses those heights, so both passes must add the same spacing.
 */
#include "src/ui/edit_history_popover.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/message_rules.h"

#include <algorithm>

namespace chat_ui {

namespace {

constexpr double label_size = 11;
constexpr double text_size = 13;
constexpr double text_below_label = 18;
constexpr double rule_below_text = 8;
constexpr double gap_after_rule = 6;
constexpr double first_entry_top = 38;
constexpr double chrome_height = 44; // the title above the entries and the margin below

} // namespace

std::vector<HistoryVersion> history_versions(document::Message const& msg)
{
    // Each text is a view into the message, so the list must not outlive msg or a change to its
    // history.
    std::vector<HistoryVersion> out;
    out.reserve(msg.history.size() + 1);
    out.push_back({ "Now · " + time_of_day(msg.ts), msg.text, true });
    for (auto it = msg.history.rbegin(); it != msg.history.rend(); ++it)
        out.push_back({ "Edited · " + time_of_day(it->ts), it->text, false });
    return out;
}

ui::Rect edit_history_rect(ui::Point anchor, ui::Rect content, double height)
{
    // The left and top margins win when space runs out. In content from 0 to 1000 an anchor at 700
    // moves to 612 (1000 - 380 - 8); in content 300 wide x stays at 8 and the card overhangs on
    // the right.
    double x = std::max(content.x0 + 8, std::min(anchor.x, content.x1 - edit_history_width - 8));
    double y = std::max(content.y0 + 8, std::min(anchor.y, std::max(content.y0 + 8, content.y1 - height - 8)));
    return ui::Rect::from_xywh(x, y, edit_history_width, height);
}

void draw_edit_history_popover(Frame& f)
{
    if (!f.win.edit_history_target)
        return;
    auto it = std::find_if(f.data.messages.begin(), f.data.messages.end(),
        [&](auto const& m) { return m.id == *f.win.edit_history_target; });
    if (it == f.data.messages.end()) {
        f.win.edit_history_target.reset();
        return;
    }
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    // Registered only once the message is found, so a stale target leaves no dismiss region
    // behind.
    f.hit(f.win.content, HitKind::Dismiss);

    auto versions = history_versions(*it);
    std::vector<double> text_heights;
    double height = chrome_height;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        double h = dc.text.measure_wrapped(versions[i].text, text_size, ui::FontWeight::Normal, edit_history_text_width)
                       .height;
        text_heights.push_back(h);
        height += text_below_label + h;
        // Only gaps between entries get a rule. Two texts 16 tall give 44 + 34 + 14 + 34 = 126;
        // drawing starts at 38 and ends at 120, leaving 6 below.
        if (i + 1 < versions.size())
            height += rule_below_text + gap_after_rule;
    }
    ui::Rect box = edit_history_rect(f.win.edit_history_anchor, f.win.content, height);
    ui::surface::card(p, box, 14, c.panel, dc.theme, ui::surface::Elevation::Raised);
    dc.text.draw_text_weighted(p, "Edit history", { box.x0 + 14, box.y0 + 12 }, 13, ui::FontWeight::Semibold,
        c.text_primary);
    p.save();
    // Keeps the entries inside the card; the matching restore ends the clip before anything else
    // is drawn.
    p.clip_rect(box);
    double y = box.y0 + first_entry_top;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        auto const& v = versions[i];
        dc.text.draw_text(p, v.label, { box.x0 + 14, y }, label_size, v.current ? c.selected_text : c.text_secondary);
        // Must use the size, weight and width of the measuring pass, or the wrapped lines would no
        // longer match text_heights.
        dc.text.draw_wrapped(p, v.text, { box.x0 + 14, y + text_below_label }, text_size, ui::FontWeight::Normal,
            edit_history_text_width, v.current ? c.text_primary : c.text_secondary);
        y += text_below_label + text_heights[i];
        if (i + 1 < versions.size()) {
            y += rule_below_text;
            p.line({ box.x0 + 14, y }, { box.x1 - 14, y }, 1, ui::surface::edge_on(c.panel));
            y += gap_after_rule;
        }
    }
    p.restore();
}

} // namespace chat_ui
