/*
 * Draws a picker from fixed emoji tables and registers a clickable region for each cell. The same
 * section list is handed out to callers and walked by the drawing code, so both see one order.
 * While the picker is open, the anchor is fitted into the content area, then the sections are
 * stacked downwards in rows of seven.
 */
#include "src/ui/emoji_popover.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/ui/draw_helpers.h"

#include <algorithm>
#include <cmath>

namespace chat_ui {

namespace {

constexpr std::array<std::string_view, 6> frequent { "👍", "🎉", "❤️", "😂", "🚀", "👀" };
// The array size must match the entries: a shorter list would compile and leave empty strings that
// still get a cell and a region.
constexpr std::array<std::string_view, 12> smileys { "😀", "😄", "😁", "😂", "🙂", "😉", "😍", "😎", "🤔", "😇", "🥳",
    "😴" };
constexpr std::array<std::string_view, 12> gestures { "👍", "👎", "👏", "🙌", "🙏", "💪", "🤝", "👋", "✌️", "🤙", "👀",
    "🫶" };
constexpr std::array<std::string_view, 12> symbols { "❤️", "🔥", "⭐", "✨", "🎉", "🚀", "💯", "✅", "❌", "⚡", "💡", "📌" };
constexpr std::array<std::string_view, 12> objects { "☕", "🍕", "🎧", "📷", "🖥️", "📝", "🐛", "🌈", "🌙", "☀️", "🎈",
    "🧩" };

// Sections refer to the static arrays above, and their order here is the order on screen.
constexpr std::array<EmojiSection, 5> sections { EmojiSection { "Frequent", frequent },
    EmojiSection { "Smileys", smileys }, EmojiSection { "Gestures", gestures }, EmojiSection { "Symbols", symbols },
    EmojiSection { "Objects", objects } };

} // namespace

std::span<EmojiSection const> emoji_sections()
{
    return sections;
}

ui::Rect emoji_popover_rect(ui::Point anchor, ui::Rect content)
{
    // std::clamp needs its lower bound not above the upper one; the inner max ensures that when
    // the content is narrower than the popover, which then sits at the left margin.
    double x = std::clamp(anchor.x, content.x0 + 8, std::max(content.x0 + 8, content.x1 - emoji_popover_width - 8));
    double y = std::clamp(anchor.y, content.y0 + 8, std::max(content.y0 + 8, content.y1 - emoji_popover_height - 8));
    return ui::Rect::from_xywh(x, y, emoji_popover_width, emoji_popover_height);
}

void draw_emoji_popover(Frame& f)
{
    if (!f.win.emoji_picker_open)
        return;
    auto& dc = f.dc;
    auto const& c = dc.theme.colors;
    auto& p = dc.painter;
    // Covers the whole content area and is added before the cells, whose regions lie on top of it.
    f.hit(f.win.content, HitKind::Dismiss);
    ui::Rect box = emoji_popover_rect(f.win.emoji_anchor, f.win.content);
    ui::surface::card(p, box, 14, c.panel, dc.theme, ui::surface::Elevation::Raised);
    // The reaction target changes only the title here; the cells register the same choice either
    // way.
    dc.text.draw_text_weighted(p, f.win.reaction_target ? "Add reaction" : "Emoji", { box.x0 + 14, box.y0 + 12 }, 13,
        ui::FontWeight::Semibold, c.text_primary);
    double y = box.y0 + 36;
    for (auto const& section : sections) {
        dc.text.draw_text_weighted(p, section.label, { box.x0 + 14, y }, 10.5, ui::FontWeight::Semibold,
            c.text_secondary);
        double grid_top = y + 16;
        for (std::size_t i = 0; i < section.emoji.size(); ++i) {
            // Column is i % 7 and row is i / 7 in whole numbers, so i = 8 lands in the second
            // column of the second row.
            double cx = box.x0 + 12 + static_cast<double>(i % 7) * emoji_cell_pitch;
            double cy = grid_top + static_cast<double>(i / 7) * emoji_cell_pitch;
            // Cells are 4 smaller than the pitch, which leaves the gap between neighbours.
            ui::Rect cell { cx, cy, cx + emoji_cell_pitch - 4, cy + emoji_cell_pitch - 4 };
            if (f.hovered(cell))
                p.fill_rounded(cell, 8, c.lift(0.72));
            draw_text_centered(dc, section.emoji[i], cell, 19, ui::FontWeight::Normal, c.text_primary);
            f.hit(cell, HitKind::EmojiChoice, std::string(section.emoji[i]));
        }
        // The cast comes before the division so that a part-filled row counts: 12 emoji give 2
        // rows, where integer division would give 1 and the next label would overlap.
        double rows = std::ceil(static_cast<double>(section.emoji.size()) / 7.0);
        y = grid_top + rows * emoji_cell_pitch + 6;
    }
}

} // namespace chat_ui
