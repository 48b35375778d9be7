/*
 * Shapes text with Pango, caches the result and paints it through cairo. Measuring and plain
 * drawing both go through shaped(), which finds a layout or builds one, so measuring a text and
 * then drawing it with the same parameters normally shapes it once. An entry's first draw turns
 * its layout into glyph runs that later draws hand straight to cairo. Ellipsizing tries its
 * candidates on a separate scratch layout and keeps the results in a second map. The frame number
 * decides which layouts survive eviction, and a new text scale empties both maps.
 */
#include "src/platform/ui/text_renderer.h"

#include "src/platform/base/utf8.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/rich_text_layout.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <glib.h>
#include <pango/pangocairo.h>

namespace ui {

namespace {

// Inter for interface text; colour emoji and CJK through explicit fallbacks
// so symbols never render as boxes.
constexpr char const* font_families = "Inter, Noto Sans CJK SC, DejaVu Sans";
// Counts entries, not bytes: a one-word label and a long paragraph weigh the same.
constexpr std::size_t cache_budget = 4096;

PangoWeight pango_weight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::Normal:
        return PANGO_WEIGHT_NORMAL;
    case FontWeight::Medium:
        return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
        return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Narrows to float before copying the bits, so sizes that differ only beyond float precision share
// one cache entry.
std::uint32_t float_bits(double size)
{
    float f = static_cast<float>(size);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Uses the logical rectangle, not the ink one, so spaces and line height count even where nothing
// is painted. Pango reports 1024 units per pixel: a width of 20480 becomes 20.
Size logical_size(PangoLayout* layout)
{
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return { logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE) };
}

} // namespace

std::string valid_utf8(std::string_view text)
{
    // NUL is itself valid UTF-8, so the validity check alone would let it through and Pango would
    // cut the text there.
    if (base::is_valid_utf8(text) && text.find('\0') == std::string_view::npos)
        return std::string(text);
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

TextRenderer::TextRenderer()
{
    // The default font map belongs to Pango and is not released here; the context made from it is
    // owned by m_context.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    m_context.reset(pango_font_map_create_context(map));
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics keep measured widths identical at every scale; slight
    // hinting keeps stems crisp.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_context.get(), options);
    // Pango keeps its own copy of the options, so this one can be freed at once.
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(m_context.get(), 96.0);
    m_scratch.reset(pango_layout_new(m_context.get()));
}

TextRenderer::~TextRenderer() = default;

void TextRenderer::set_text_scale(float scale)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    if (!(scale > 0) || scale == m_scale)
        return;
    m_scale = scale;
    // Keys hold the unscaled size, so entries shaped at the old scale would otherwise still match
    // and come back with stale dimensions.
    clear_cache();
}

std::size_t TextRenderer::KeyHash::operator()(Key const& k) const
{
    std::size_t h = std::hash<std::string> {}(k.text);
    // Packs the size bits into the upper half and the wrap width into the lower. The cast to 32
    // bits stops a width of -1 from sign-extending over the size.
    h ^= std::hash<std::uint64_t> {}((std::uint64_t(k.size_bits) << 32) ^ std::uint32_t(k.wrap_width))
        + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= static_cast<std::size_t>(k.weight) * 0x100000001b3ull;
    return h;
}

detail::FontDescriptionHandle TextRenderer::font_for(double size, FontWeight weight) const
{
    detail::FontDescriptionHandle desc(pango_font_description_from_string(font_families));
    // Text never goes below one pixel, whatever the size and scale. Size 12 at scale 1.5 gives 18
    // px, passed on as 18432 Pango units.
    double px = std::max(1.0, size * m_scale);
    pango_font_description_set_absolute_size(desc.get(), px * PANGO_SCALE);
    pango_font_description_set_weight(desc.get(), pango_weight(weight));
    return desc;
}

// Returns the cached entry for these parameters, shaping it on a miss. The reference holds only
// until the entry is evicted or the cache cleared, and another miss can do either, so callers use
// it at once. Colour is not part of the key because a layout does not depend on it.
TextRenderer::Entry& TextRenderer::shaped(std::string_view text, double size, FontWeight weight, double wrap_width)
{
    // The key keeps the raw text, so a hit skips UTF-8 repair. Wrap widths are rounded to 1/64 px:
    // 100.5 becomes 6432, and a width of zero or less becomes -1.
    Key key { std::string(text), float_bits(size), weight,
        wrap_width > 0 ? static_cast<std::int32_t>(std::lround(wrap_width * 64)) : -1 };
    auto it = m_cache.find(key);
    if (it != m_cache.end()) {
        ++m_hits;
        it->second.last_used = m_frame;
        return it->second;
    }
    ++m_misses;
    // Evicting before the insertion keeps the new entry from being dropped before it is returned.
    evict_if_needed();
    Entry entry;
    entry.layout.reset(pango_layout_new(m_context.get()));
    PangoLayout* layout = entry.layout.get();
    auto desc = font_for(size, weight);
    pango_layout_set_font_description(layout, desc.get());
    std::string utf8 = valid_utf8(text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    if (key.wrap_width > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrap_width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    entry.size = logical_size(layout);
    entry.last_used = m_frame;
    auto [inserted, _] = m_cache.emplace(std::move(key), std::move(entry));
    return inserted->second;
}

void TextRenderer::evict_if_needed()
{
    if (m_cache.size() < cache_budget)
        return;
    // Keep what the current and previous frames drew; anything older goes.
    std::erase_if(m_cache, [&](auto const& item) { return item.second.last_used + 1 < m_frame; });
    // When recent frames alone fill the budget, nothing was old enough to drop, so the whole cache
    // goes and is shaped again on demand.
    if (m_cache.size() >= cache_budget)
        m_cache.clear();
    if (m_ellipsized.size() >= cache_budget)
        m_ellipsized.clear();
}

// Entries age only through this counter; without it each layout looks current and a full cache can
// only be cleared whole.
void TextRenderer::begin_frame()
{
    ++m_frame;
}

TextRenderer::CacheStats TextRenderer::cache_stats() const
{
    return { m_hits, m_misses, m_cache.size() };
}

// Leaves the hit and miss counters alone, so they run on across scale changes.
void TextRenderer::clear_cache()
{
    m_cache.clear();
    m_ellipsized.clear();
}

Size TextRenderer::measure(std::string_view text, double size)
{
    return measure_weighted(text, size, FontWeight::Normal);
}

Size TextRenderer::measure_weighted(std::string_view text, double size, FontWeight weight)
{
    return shaped(text, size, weight, -1).size;
}

Size TextRenderer::measure_wrapped(std::string_view text, double size, FontWeight weight, double max_width)
{
    return shaped(text, size, weight, max_width).size;
}

double TextRenderer::line_height(double size)
{
    return measure(" ", size).height;
}

// Reuses the one scratch layout, so trial strings neither fill the cache nor touch its counters.
// The text is passed to Pango as it is, so callers must supply valid UTF-8. No width is set on the
// scratch layout, so it does not wrap.
Size TextRenderer::measure_uncached(std::string_view text, double size, FontWeight weight)
{
    PangoLayout* layout = m_scratch.get();
    auto desc = font_for(size, weight);
    pango_layout_set_font_description(layout, desc.get());
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return logical_size(layout);
}

static void show_layout(Painter& painter, PangoLayout* layout, Point top_left, Color color)
{
    cairo_t* cr = painter.native();
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, top_left.x, top_left.y);
    pango_cairo_show_layout(cr, layout);
    // Drops the current point set by the move above, so a path built next does not start from it.
    cairo_new_path(cr);
}

void TextRenderer::draw_entry(Painter& painter, Entry& entry, Point top_left, Color color)
{
    // Runs once per entry. Positions are stored relative to the layout's origin and without
    // colour, so the same runs serve any place and colour.
    if (!entry.glyph_runs) {
        std::vector<GlyphRun> runs;
        PangoLayoutIter* iter = pango_layout_get_iter(entry.layout.get());
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
            // A null run marks the end of a line. In a do-while loop, continue jumps to the
            // condition, so the iterator still advances.
            if (!run)
                continue;
            PangoRectangle logical;
            pango_layout_iter_get_run_extents(iter, nullptr, &logical);
            double x = logical.x / double(PANGO_SCALE);
            double baseline = pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE);
            cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
            if (!font) {
                entry.draw_with_pango = true;
                break;
            }
            GlyphRun out;
            // Takes a reference of its own, which the shared pointer's deleter gives back, so the
            // font lives as long as the run.
            out.font.reset(cairo_scaled_font_reference(font), cairo_scaled_font_destroy);
            PangoGlyphString* glyphs = run->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                PangoGlyphInfo const& info = glyphs->glyphs[i];
                // One unknown glyph sends the whole entry to Pango; the runs gathered so far are
                // stored but not drawn.
                if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                    entry.draw_with_pango = true;
                    break;
                }
                if (info.glyph != PANGO_GLYPH_EMPTY) {
                    out.glyphs.push_back({ info.glyph, x + info.geometry.x_offset / double(PANGO_SCALE),
                        baseline + info.geometry.y_offset / double(PANGO_SCALE) });
                }
                // Empty glyphs are not stored but still move the pen. A width of 8192 units
                // advances x by 8 px.
                x += info.geometry.width / double(PANGO_SCALE);
            }
            if (entry.draw_with_pango)
                break;
            if (!out.glyphs.empty())
                runs.push_back(std::move(out));
        } while (pango_layout_iter_next_run(iter));
        pango_layout_iter_free(iter);
        entry.glyph_runs = std::move(runs);
    }
    if (entry.draw_with_pango)
        return show_layout(painter, entry.layout.get(), top_left, color);
    cairo_t* cr = painter.native();
    cairo_save(cr);
    cairo_translate(cr, top_left.x, top_left.y);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    for (auto const& run : *entry.glyph_runs) {
        cairo_set_scaled_font(cr, run.font.get());
        cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
    }
    cairo_restore(cr);
}

void TextRenderer::draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color)
{
    draw_text_weighted(painter, text, top_left, size, FontWeight::Normal, color);
}

void TextRenderer::draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size,
    FontWeight weight, Color color)
{
    // Returns before shaping, so text that would paint nothing takes no cache entry.
    if (text.empty() || color.a <= 0)
        return;
    draw_entry(painter, shaped(text, size, weight, -1), top_left, color);
}

void TextRenderer::draw_wrapped(Painter& painter, std::string_view text, Point top_left, double size, FontWeight weight,
    double max_width, Color color)
{
    if (text.empty() || color.a <= 0)
        return;
    draw_entry(painter, shaped(text, size, weight, max_width), top_left, color);
}

void TextRenderer::draw_rich(Painter& painter, RichTextLayout const& layout, Point top_left)
{
    layout.draw(painter, top_left);
}

std::string TextRenderer::ellipsize(std::string_view text, double size, FontWeight weight, double max_width)
{
    static constexpr std::string_view ellipsis = "…";
    if (max_width <= 0)
        return {};
    if (measure_weighted(text, size, weight).width <= max_width)
        return std::string(text);

    // The wrap_width field carries the available width here; these keys live in their own map and
    // cannot collide with wrapped layouts.
    Key key { std::string(text), float_bits(size), weight, static_cast<std::int32_t>(std::lround(max_width * 64)) };
    if (auto it = m_ellipsized.find(key); it != m_ellipsized.end())
        return it->second;

    std::string utf8 = valid_utf8(text);
    // Byte offsets of every character boundary after the first character.
    std::vector<std::size_t> ends;
    // The repaired text has no inner NUL, so the loop stops only at its end.
    for (char const* p = utf8.c_str(); *p;) {
        p = g_utf8_next_char(p);
        ends.push_back(static_cast<std::size_t>(p - utf8.c_str()));
    }
    // The widest prefix that fits with the ellipsis; prefix widths only grow
    // with length, so a binary search finds it.
    std::size_t lo = 0;
    std::size_t hi = ends.size();
    while (lo < hi) {
        // Rounding up guarantees progress: with lo 3 and hi 4, mid is 4, whereas rounding down
        // would give 3 and repeat forever whenever 3 fits.
        std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate = utf8.substr(0, ends[mid - 1]);
        candidate += ellipsis;
        if (measure_uncached(candidate, size, weight).width <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // lo counts characters, not bytes, so ends[lo - 1] is the byte length of the kept prefix.
    std::string result = lo == 0 ? std::string(ellipsis) : utf8.substr(0, ends[lo - 1]) + std::string(ellipsis);
    evict_if_needed();
    m_ellipsized.emplace(std::move(key), result);
    return result;
}

} // namespace ui
