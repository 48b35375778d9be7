/*
 * Lays out styled runs of text as one Pango paragraph and draws it with tinted backgrounds. The
 * constructor joins the runs and records the byte offset where each starts; those offsets tie the
 * colours and weights to the text, and later let run_rects find a run on the wrapped lines.
 * Drawing asks run_rects where the tints go, then shows the text over them.
 */
#include "src/platform/ui/rich_text_layout.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"

#include <algorithm>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

namespace ui {

static guint16 channel16(float v)
{
    return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f);
}

RichTextLayout::RichTextLayout(TextRenderer& renderer, std::vector<RichRun> runs, double size, double max_width)
    : m_runs(std::move(runs))
    , m_font_size(size)
{
    for (auto& run : m_runs) {
        // Must come before the offsets are taken: Pango counts in UTF-8 bytes, so a later change
        // to the text would shift the runs after it.
        run.text = valid_utf8(run.text);
        m_run_starts.push_back(m_text.size());
        m_text += run.text;
    }
    m_layout.reset(pango_layout_new(renderer.context()));
    PangoLayout* layout = m_layout.get();
    auto desc = renderer.font_for(size, FontWeight::Normal);
    pango_layout_set_font_description(layout, desc.get());
    pango_layout_set_text(layout, m_text.data(), static_cast<int>(m_text.size()));
    // Without a positive width the text does not wrap and breaks only at its own line breaks.
    if (max_width > 0) {
        pango_layout_set_width(layout, static_cast<int>(max_width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoAttrList* attrs = pango_attr_list_new();
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        auto start = static_cast<guint>(m_run_starts[i]);
        auto end = static_cast<guint>(m_run_starts[i] + m_runs[i].text.size());
        Color c = m_runs[i].color;
        PangoAttribute* fg = pango_attr_foreground_new(channel16(c.r), channel16(c.g), channel16(c.b));
        fg->start_index = start;
        fg->end_index = end;
        pango_attr_list_insert(attrs, fg);
        // Pango takes a foreground alpha of 0 as unset, so a fully transparent run gets 1, the
        // faintest value.
        PangoAttribute* alpha = pango_attr_foreground_alpha_new(std::max<guint16>(1, channel16(c.a)));
        alpha->start_index = start;
        alpha->end_index = end;
        pango_attr_list_insert(attrs, alpha);
        if (m_runs[i].weight != FontWeight::Normal) {
            auto weighted = renderer.font_for(size, m_runs[i].weight);
            PangoAttribute* w = pango_attr_weight_new(pango_font_description_get_weight(weighted.get()));
            w->start_index = start;
            w->end_index = end;
            pango_attr_list_insert(attrs, w);
        }
    }
    // The list owns the attributes inserted above and the layout takes its own reference to the
    // list, so only ours is dropped.
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    m_size = { logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE) };
}

int RichTextLayout::line_count() const
{
    return pango_layout_get_line_count(m_layout.get());
}

std::vector<Rect> RichTextLayout::run_rects(std::size_t index) const
{
    std::vector<Rect> rects;
    if (index >= m_runs.size() || m_runs[index].text.empty())
        return rects;
    int start = static_cast<int>(m_run_starts[index]);
    int end = start + static_cast<int>(m_runs[index].text.size());
    PangoLayoutIter* iter = pango_layout_get_iter(m_layout.get());
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        int line_start = line->start_index;
        int line_end = line_start + line->length;
        // The run's part on this line, in bytes. Clamping matters beyond the overlap test: for an
        // index outside the line, Pango extends the range to the layout's edge.
        int a = std::max(start, line_start);
        int b = std::min(end, line_end);
        // In a do-while loop, continue still evaluates the condition, so the iterator moves on to
        // the next line.
        if (a >= b)
            continue;
        int* ranges = nullptr;
        int n_ranges = 0;
        pango_layout_line_get_x_ranges(line, a, b, &ranges, &n_ranges);
        PangoRectangle line_rect;
        pango_layout_iter_get_line_extents(iter, nullptr, &line_rect);
        // Text of mixed direction can split a run into several ranges on one line, each a pair of
        // x positions.
        for (int r = 0; r < n_ranges; ++r) {
            double x0 = ranges[2 * r] / double(PANGO_SCALE);
            double x1 = ranges[2 * r + 1] / double(PANGO_SCALE);
            rects.push_back(
                { x0, line_rect.y / double(PANGO_SCALE), x1, (line_rect.y + line_rect.height) / double(PANGO_SCALE) });
        }
        g_free(ranges);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return rects;
}

void RichTextLayout::draw(Painter& painter, Point top_left) const
{
    // Tints first, slightly wider than the glyphs, so mentions read as chips.
    double pad = std::max(1.0, m_font_size * 0.12);
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        if (!m_runs[i].background)
            continue;
        for (Rect r : run_rects(i)) {
            Rect box = r.translated(top_left.x, top_left.y);
            box = { box.x0 - pad, box.y0, box.x1 + pad, box.y1 };
            painter.fill_rounded(box, 4, *m_runs[i].background);
        }
    }
    cairo_t* cr = painter.native();
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, m_layout.get());
    // Drops the current point set for the text, so that the next shape starts with an empty path.
    cairo_new_path(cr);
}

} // namespace ui
