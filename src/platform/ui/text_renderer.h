#pragma once

// Measures and draws text with pango. Shaped layouts are kept between frames
// (keyed by text, size, weight and wrap width), because shaping dominates the
// cost of a frame: an unchanged frame reshapes nothing.
//
// Sizes are text units; the text scale multiplies them into pixels.
// Threads: one renderer per user-interface thread.

#include "src/platform/ui/color.h"
#include "src/platform/ui/font_weight.h"
#include "src/platform/ui/geometry.h"
#include "src/platform/ui/pango_handle.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui {

class Painter;
class RichTextLayout;

// `text` as pango wants it: valid UTF-8 without NUL bytes (pango stops at
// one). Outside text may be neither; what is not is replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

enum class Wrap {
    None,
    Word, // wrap at word boundaries, breaking long words when they must
};

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(TextRenderer const&) = delete;
    TextRenderer& operator=(TextRenderer const&) = delete;

    void set_text_scale(float scale);
    float text_scale() const { return m_scale; }

    Size measure(std::string_view text, double size);
    Size measure_weighted(std::string_view text, double size, FontWeight weight);
    // Size of the text wrapped to `max_width` pixels.
    Size measure_wrapped(std::string_view text, double size, FontWeight weight, double max_width);
    // Height of one line at `size` as the font reports it.
    double line_height(double size);

    // `top_left` is the top of the line box.
    void draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color);
    void draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size, FontWeight weight,
        Color color);
    void draw_wrapped(Painter& painter, std::string_view text, Point top_left, double size, FontWeight weight,
        double max_width, Color color);
    void draw_rich(Painter& painter, RichTextLayout const& layout, Point top_left);

    // The ellipsis rule: a width <= 0 gives ""; a text that fits is returned
    // unchanged; otherwise the longest prefix of whole characters that still
    // fits with "…" appended, followed by "…" ("…" alone when nothing fits).
    std::string ellipsize(std::string_view text, double size, FontWeight weight, double max_width);

    // Marks a new frame; layouts unused for a couple of frames may then be
    // dropped once the cache is over its budget.
    void begin_frame();

    struct CacheStats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::size_t entries = 0;
    };
    CacheStats cache_stats() const;
    void clear_cache();

    // For layouts owned elsewhere (rich text); valid for the renderer's life.
    PangoContext* context() const { return m_context.get(); }
    detail::FontDescriptionHandle font_for(double size, FontWeight weight) const;

private:
    struct Key {
        std::string text;
        std::uint32_t size_bits = 0;
        FontWeight weight = FontWeight::Normal;
        std::int32_t wrap_width = -1; // in 1/64 px, -1 = no wrap
        bool operator==(Key const&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(Key const& k) const;
    };
    // The glyphs of one font run, positioned relative to the layout's top
    // left: drawing them skips pango's per-call layout walk.
    struct GlyphRun {
        std::shared_ptr<cairo_scaled_font_t> font;
        std::vector<cairo_glyph_t> glyphs;
    };
    struct Entry {
        detail::LayoutHandle layout;
        Size size;
        std::uint64_t last_used = 0;
        std::optional<std::vector<GlyphRun>> glyph_runs; // built on first draw; nullopt = not yet
        bool draw_with_pango = false;                    // glyphs pango draws specially (unknown-glyph boxes)
    };
    void draw_entry(Painter& painter, Entry& entry, Point top_left, Color color);

    Entry& shaped(std::string_view text, double size, FontWeight weight, double wrap_width);
    Size measure_uncached(std::string_view text, double size, FontWeight weight);
    void evict_if_needed();

    detail::ContextHandle m_context;
    detail::LayoutHandle m_scratch;
    float m_scale = 1.0f;
    std::unordered_map<Key, Entry, KeyHash> m_cache;
    std::unordered_map<Key, std::string, KeyHash> m_ellipsized;
    std::uint64_t m_frame = 0;
    std::uint64_t m_hits = 0;
    std::uint64_t m_misses = 0;
};

} // namespace ui
