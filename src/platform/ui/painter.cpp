/*
 * Turns the views' shapes into cairo calls on a borrowed context. Plain fills and strokes share
 * one course: return early when nothing would show, set the colour, build a path, then fill or
 * stroke it, which empties the path for the next shape. Colour and line settings live in the
 * context and outlast a call, so a shape sets the ones it needs rather than trusting what it
 * finds. Shadows are assembled instead from small pre-painted tiles, which each thread keeps in a
 * bounded cache.
 */
#include "src/platform/ui/painter.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace ui {

Painter::Painter(cairo_t* cr)
    : m_cr(cr)
{
}

// The guard holds a reference, so the painter must outlive it. Saves made by hand during its life
// must be restored before it ends, or its restore pops the wrong state.
Painter::Saved::Saved(Painter& p)
    : m_painter(p)
{
    m_painter.save();
}

Painter::Saved::~Saved()
{
    m_painter.restore();
}

void Painter::begin_layer()
{
    // Pushing a group also saves the cairo state, so saves and clips made inside the layer must be
    // undone inside it, before end_layer pops the group.
    cairo_push_group(m_cr);
}

void Painter::end_layer(double opacity)
{
    // Popping makes the finished layer the current source, and the paint below blends it in under
    // the clip that was active at begin_layer. The layer remains the source afterwards, until
    // something sets another.
    cairo_pop_group_to_source(m_cr);
    cairo_paint_with_alpha(m_cr, std::clamp(opacity, 0.0, 1.0));
}

void Painter::save()
{
    cairo_save(m_cr);
}
void Painter::restore()
{
    cairo_restore(m_cr);
}
void Painter::translate(double dx, double dy)
{
    cairo_translate(m_cr, dx, dy);
}
void Painter::scale(double sx, double sy)
{
    cairo_scale(m_cr, sx, sy);
}

void Painter::set_color(Color c)
{
    // Components go in with straight alpha; cairo premultiplies them itself.
    cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a);
}

void Painter::path_rounded(Rect r, double radius)
{
    double w = r.width();
    double h = r.height();
    // At most half the shorter side, so that opposite corners cannot overlap: a 100 by 20
    // rectangle asked for radius 50 gets 10, a pill. Sides must not be negative, since std::clamp
    // needs its bounds in order; callers here test is_empty first.
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    // Keeps the first arc from being joined by a line to a point left in the path.
    cairo_new_sub_path(m_cr);
    if (radius <= 0) {
        cairo_rectangle(m_cr, r.x0, r.y0, w, h);
        return;
    }
    // The corners go clockwise from the top right. cairo_arc draws a line from the current point
    // to its start, which yields the right, bottom and left sides; closing the path adds the top.
    cairo_arc(m_cr, r.x1 - radius, r.y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(m_cr, r.x1 - radius, r.y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(m_cr, r.x0 + radius, r.y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(m_cr, r.x0 + radius, r.y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(m_cr);
}

void Painter::clip_rect(Rect r)
{
    // A negative side counts as zero, which clips everything away. Clips only ever shrink, so wrap
    // the call in save and restore to get the wider area back.
    cairo_rectangle(m_cr, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
    cairo_clip(m_cr);
}

void Painter::clip_rounded(Rect r, double radius)
{
    // An empty shape must hide what follows. Returning without a clip would let the content show
    // in full.
    if (r.is_empty()) {
        cairo_rectangle(m_cr, 0, 0, 0, 0);
        cairo_clip(m_cr);
        return;
    }
    path_rounded(r, radius);
    cairo_clip(m_cr);
}

void Painter::clear(Color c)
{
    cairo_save(m_cr);
    // SOURCE replaces the pixels, alpha included, where the default operator would blend: a
    // transparent colour thus erases. The restore keeps this operator from reaching later shapes.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    set_color(c);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

void Painter::fill_rect(Rect r, Color c)
{
    if (r.is_empty() || c.a <= 0)
        return;
    set_color(c);
    cairo_rectangle(m_cr, r.x0, r.y0, r.width(), r.height());
    cairo_fill(m_cr);
}

void Painter::fill_rounded(Rect r, double radius, Color c)
{
    if (r.is_empty() || c.a <= 0)
        return;
    set_color(c);
    path_rounded(r, radius);
    cairo_fill(m_cr);
}

void Painter::stroke_rounded(Rect r, double radius, double width, Color c)
{
    if (r.is_empty() || width <= 0 || c.a <= 0)
        return;
    // Cairo centres a stroke on its path, so the path moves in by half the width. With width 2 and
    // radius 8 it is inset by 1 with radius 7, and the outer edge lands back on radius 8.
    Rect inner = r.inset(width / 2);
    // The outline is so thick that it leaves no hole, so the whole shape is filled.
    if (inner.is_empty())
        return fill_rounded(r, radius, c);
    set_color(c);
    cairo_set_line_width(m_cr, width);
    path_rounded(inner, std::max(0.0, radius - width / 2));
    cairo_stroke(m_cr);
}

void Painter::fill_circle(Point center, double radius, Color c)
{
    if (radius <= 0 || c.a <= 0)
        return;
    set_color(c);
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0, 2 * M_PI);
    cairo_fill(m_cr);
}

void Painter::stroke_circle(Point center, double radius, double width, Color c)
{
    if (radius <= 0 || width <= 0 || c.a <= 0)
        return;
    set_color(c);
    cairo_set_line_width(m_cr, width);
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, center.x, center.y, radius, 0, 2 * M_PI);
    cairo_stroke(m_cr);
}

void Painter::line(Point a, Point b, double width, Color c)
{
    if (width <= 0 || c.a <= 0)
        return;
    set_color(c);
    cairo_set_line_width(m_cr, width);
    // With round caps, a line whose two ends coincide still shows as a dot.
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(m_cr, a.x, a.y);
    cairo_line_to(m_cr, b.x, b.y);
    cairo_stroke(m_cr);
}

namespace {

// The soft edge of a shadow for one corner radius, blur and colour, painted
// once into a small rounded square: corners are copied from it and edges made
// by repeating its middle row or column, so a shadow costs about as much as
// its visible ring, whatever the size of the shape.
struct ShadowTile {
    // The struct has no destructor: copies share this pointer, and the cache in shadow_tile
    // destroys the surface.
    cairo_surface_t* surface = nullptr;
    int corner = 0; // side of a corner tile: radius + blur
    int size = 0;   // 2 * corner + 1
};

// The size is odd so that one middle row and column remain between the corners. Radius 8 and blur
// 12 give corner 20 and size 41, with the shape itself from 12 to 29.
ShadowTile make_shadow_tile(int radius, int blur, Color c)
{
    ShadowTile tile;
    tile.corner = radius + blur;
    tile.size = 2 * tile.corner + 1;
    tile.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tile.size, tile.size);
    cairo_t* cr = cairo_create(tile.surface);
    Painter painter(cr);
    // Stacked, growing outlines with falling alpha approximate a gaussian
    // edge; done once per radius, blur and colour, so quality is cheap here.
    constexpr int steps = 12;
    Rect base { double(blur), double(blur), double(tile.size - blur), double(tile.size - blur) };
    painter.fill_rounded(base, radius, c.scaled_alpha(0.35f));
    // Goes from the widest outline inwards, so alpha builds up towards the shape. The factor is 0
    // at i = 12, where the outline touches the tile's edge, about 0.046 at i = 6 and about 0.154
    // at i = 1.
    for (int i = steps; i >= 1; --i) {
        double t = static_cast<double>(i) / steps;
        double grow = blur * t;
        float alpha = static_cast<float>((1 - t) * (1 - t) * 2.2 / steps);
        Rect layer = { base.x0 - grow, base.y0 - grow, base.x1 + grow, base.y1 + grow };
        painter.fill_rounded(layer, radius + grow, c.scaled_alpha(alpha));
    }
    cairo_destroy(cr);
    cairo_surface_flush(tile.surface);
    return tile;
}

struct ShadowKey {
    int radius;
    int blur;
    std::uint32_t rgba;
    // Gives std::map its ordering, field by field; a new input to the tile's look must become a
    // field here too.
    auto operator<=>(ShadowKey const&) const = default;
};

// The reference stays valid until a later call on the same thread empties a full cache, so use it
// before asking for another tile.
ShadowTile const& shadow_tile(int radius, int blur, Color c)
{
    struct Cache {
        std::map<ShadowKey, ShadowTile> tiles;
        void clear()
        {
            for (auto& [key, tile] : tiles)
                cairo_surface_destroy(tile.surface);
            tiles.clear();
        }
        ~Cache() { clear(); }
    };
    // One cache per thread, so no lock is needed; its surfaces are released when the thread ends.
    thread_local Cache cache;
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    // Colours are compared at 8 bits per channel, so two that round to the same bytes share the
    // tile painted for the first.
    ShadowKey key { radius, blur, byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a) };
    auto it = cache.tiles.find(key);
    if (it != cache.tiles.end())
        return it->second;
    // Shadows come in a handful of shapes and colours; a caller with ever-new
    // values must not grow the cache without bound.
    if (cache.tiles.size() >= 64)
        cache.clear();
    return cache.tiles.emplace(key, make_shadow_tile(radius, blur, c)).first->second;
}

} // namespace

void Painter::shadow(Rect r, double radius, double blur, double offset_y, Color c)
{
    if (r.is_empty() || c.a <= 0)
        return;
    // Rounded to whole pixels, since radius and blur are both part of the cache key and the tile's
    // size; the blur is at least 1.
    int rad = static_cast<int>(std::lround(std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2)));
    int b = static_cast<int>(std::lround(std::clamp(blur, 1.0, 128.0)));
    ShadowTile const& tile = shadow_tile(rad, b, c);
    // Whole pixels: a soft edge gains nothing from subpixel placement, and
    // aligned copies take the fast paths.
    Rect base = r.translated(0, offset_y);
    // The outer bounds of the ring. A shape from x = 10 to 110 with radius 8 and blur 12 spans -2
    // to 122; its corners take 20 each, leaving 18 to 102 for the edge.
    double gx0 = std::round(base.x0) - b;
    double gy0 = std::round(base.y0) - b;
    // Rounding can make the corners wider than the shape: a width of 9 allows radius 4.5, which
    // becomes 5. The far side then moves out so that corner tiles meet and do not overlap.
    double gx1 = std::max(gx0 + 2 * tile.corner, std::round(base.x1) + b);
    double gy1 = std::max(gy0 + 2 * tile.corner, std::round(base.y1) + b);
    double k = tile.corner;
    double n = tile.size;

    cairo_save(m_cr);
    auto copy = [&](Rect dest, double src_x, double src_y) {
        if (dest.is_empty())
            return;
        // Places the tile so that its pixel (src_x, src_y) falls on the top left of dest; the
        // rectangle limits the copy to that corner.
        cairo_set_source_surface(m_cr, tile.surface, dest.x0 - src_x, dest.y0 - src_y);
        cairo_rectangle(m_cr, dest.x0, dest.y0, dest.width(), dest.height());
        cairo_fill(m_cr);
    };
    auto stretch = [&](Rect dest, int src_x, int src_y, int src_w, int src_h) {
        if (dest.is_empty())
            return;
        // A surface for the strip alone, because the pattern repeats its whole surface and the
        // full tile would bring the corners along.
        cairo_surface_t* strip = cairo_surface_create_for_rectangle(tile.surface, src_x, src_y, src_w, src_h);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(strip);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        // A pattern matrix maps from user space to the pattern, hence the negative offset to start
        // the strip at dest's top left.
        cairo_matrix_init_translate(&m, -dest.x0, -dest.y0);
        cairo_pattern_set_matrix(pattern, &m);
        cairo_set_source(m_cr, pattern);
        cairo_rectangle(m_cr, dest.x0, dest.y0, dest.width(), dest.height());
        cairo_fill(m_cr);
        // Drops only our references; the context holds the pattern as its source, and the pattern
        // holds the strip.
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(strip);
    };
    copy({ gx0, gy0, gx0 + k, gy0 + k }, 0, 0);
    copy({ gx1 - k, gy0, gx1, gy0 + k }, n - k, 0);
    copy({ gx0, gy1 - k, gx0 + k, gy1 }, 0, n - k);
    copy({ gx1 - k, gy1 - k, gx1, gy1 }, n - k, n - k);
    // The single middle column and row, and the start of the right and bottom corners: 20 and 21
    // for a tile of size 41.
    int mid = tile.corner;
    int far = tile.size - tile.corner;
    stretch({ gx0 + k, gy0, gx1 - k, gy0 + k }, mid, 0, 1, tile.corner);
    stretch({ gx0 + k, gy1 - k, gx1 - k, gy1 }, mid, far, 1, tile.corner);
    stretch({ gx0, gy0 + k, gx0 + k, gy1 - k }, 0, mid, tile.corner, 1);
    stretch({ gx1 - k, gy0 + k, gx1, gy1 - k }, far, mid, tile.corner, 1);
    // The middle lies under the shape itself and is not drawn, as with CSS
    // box shadows: shadows belong to opaque shapes drawn right after them.
    cairo_restore(m_cr);
}

void Painter::icon(Icon icon, Rect box, double stroke_width, Color c)
{
    double s = std::min(box.width(), box.height());
    if (s <= 0)
        return;
    Point m = box.center();
    // Glyph points are fractions of half the shorter side, measured from the centre: a 20 by 30
    // box gives h = 10, so the cross reaches 6 each way. The stroke width does not scale with the
    // box.
    double h = s / 2;
    cairo_save(m_cr);
    set_color(c);
    cairo_set_line_width(m_cr, stroke_width);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
    switch (icon) {
    case Icon::Send:
        // A paper-plane arrow pointing right, filled.
        cairo_move_to(m_cr, m.x - h * 0.8, m.y - h * 0.8);
        cairo_line_to(m_cr, m.x + h * 0.9, m.y);
        cairo_line_to(m_cr, m.x - h * 0.8, m.y + h * 0.8);
        cairo_line_to(m_cr, m.x - h * 0.45, m.y);
        cairo_close_path(m_cr);
        cairo_fill(m_cr);
        break;
    case Icon::Close:
        // Both bars go into one stroke, so a translucent colour is not darker where they cross.
        cairo_move_to(m_cr, m.x - h * 0.6, m.y - h * 0.6);
        cairo_line_to(m_cr, m.x + h * 0.6, m.y + h * 0.6);
        cairo_move_to(m_cr, m.x + h * 0.6, m.y - h * 0.6);
        cairo_line_to(m_cr, m.x - h * 0.6, m.y + h * 0.6);
        cairo_stroke(m_cr);
        break;
    case Icon::Plus:
        cairo_move_to(m_cr, m.x - h * 0.7, m.y);
        cairo_line_to(m_cr, m.x + h * 0.7, m.y);
        cairo_move_to(m_cr, m.x, m.y - h * 0.7);
        cairo_line_to(m_cr, m.x, m.y + h * 0.7);
        cairo_stroke(m_cr);
        break;
    case Icon::ChevronRight:
        cairo_move_to(m_cr, m.x - h * 0.25, m.y - h * 0.5);
        cairo_line_to(m_cr, m.x + h * 0.3, m.y);
        cairo_line_to(m_cr, m.x - h * 0.25, m.y + h * 0.5);
        cairo_stroke(m_cr);
        break;
    case Icon::ChevronDown:
        cairo_move_to(m_cr, m.x - h * 0.5, m.y - h * 0.25);
        cairo_line_to(m_cr, m.x, m.y + h * 0.3);
        cairo_line_to(m_cr, m.x + h * 0.5, m.y - h * 0.25);
        cairo_stroke(m_cr);
        break;
    case Icon::Check:
        cairo_move_to(m_cr, m.x - h * 0.6, m.y);
        cairo_line_to(m_cr, m.x - h * 0.15, m.y + h * 0.45);
        cairo_line_to(m_cr, m.x + h * 0.65, m.y - h * 0.45);
        cairo_stroke(m_cr);
        break;
    case Icon::Pencil:
        cairo_move_to(m_cr, m.x - h * 0.6, m.y + h * 0.6);
        cairo_line_to(m_cr, m.x - h * 0.5, m.y + h * 0.25);
        cairo_line_to(m_cr, m.x + h * 0.35, m.y - h * 0.6);
        cairo_line_to(m_cr, m.x + h * 0.6, m.y - h * 0.35);
        cairo_line_to(m_cr, m.x - h * 0.25, m.y + h * 0.5);
        cairo_close_path(m_cr);
        cairo_stroke(m_cr);
        break;
    case Icon::Trash:
        cairo_move_to(m_cr, m.x - h * 0.65, m.y - h * 0.45);
        cairo_line_to(m_cr, m.x + h * 0.65, m.y - h * 0.45);
        cairo_move_to(m_cr, m.x - h * 0.2, m.y - h * 0.65);
        cairo_line_to(m_cr, m.x + h * 0.2, m.y - h * 0.65);
        cairo_move_to(m_cr, m.x - h * 0.45, m.y - h * 0.45);
        cairo_line_to(m_cr, m.x - h * 0.35, m.y + h * 0.65);
        cairo_line_to(m_cr, m.x + h * 0.35, m.y + h * 0.65);
        cairo_line_to(m_cr, m.x + h * 0.45, m.y - h * 0.45);
        cairo_stroke(m_cr);
        break;
    case Icon::ArrowUp:
    case Icon::ArrowDown: {
        // Y grows downwards, so -1 points up: the tip is then 0.65 h above the centre, the tail as
        // far below, and the barbs end 0.2 h above it.
        double dir = icon == Icon::ArrowUp ? -1 : 1;
        cairo_move_to(m_cr, m.x, m.y - dir * h * 0.65);
        cairo_line_to(m_cr, m.x, m.y + dir * h * 0.65);
        cairo_move_to(m_cr, m.x - h * 0.45, m.y + dir * h * 0.2);
        cairo_line_to(m_cr, m.x, m.y + dir * h * 0.65);
        cairo_line_to(m_cr, m.x + h * 0.45, m.y + dir * h * 0.2);
        cairo_stroke(m_cr);
        break;
    }
    case Icon::Archive:
        cairo_rectangle(m_cr, m.x - h * 0.65, m.y - h * 0.6, h * 1.3, h * 0.35);
        cairo_move_to(m_cr, m.x - h * 0.55, m.y - h * 0.25);
        cairo_line_to(m_cr, m.x - h * 0.55, m.y + h * 0.6);
        cairo_line_to(m_cr, m.x + h * 0.55, m.y + h * 0.6);
        cairo_line_to(m_cr, m.x + h * 0.55, m.y - h * 0.25);
        cairo_move_to(m_cr, m.x - h * 0.2, m.y + h * 0.05);
        cairo_line_to(m_cr, m.x + h * 0.2, m.y + h * 0.05);
        cairo_stroke(m_cr);
        break;
    case Icon::Pin:
        cairo_new_sub_path(m_cr);
        // The head's lowest point is 0.1 h below the centre (0.35 - 0.25), just where the needle
        // starts.
        cairo_arc(m_cr, m.x, m.y - h * 0.25, h * 0.35, 0, 2 * M_PI);
        cairo_move_to(m_cr, m.x, m.y + h * 0.1);
        cairo_line_to(m_cr, m.x, m.y + h * 0.7);
        cairo_stroke(m_cr);
        break;
    case Icon::Menu:
        for (int i = -1; i <= 1; ++i) {
            cairo_move_to(m_cr, m.x - h * 0.65, m.y + i * h * 0.5);
            cairo_line_to(m_cr, m.x + h * 0.65, m.y + i * h * 0.5);
        }
        cairo_stroke(m_cr);
        break;
    }
    cairo_restore(m_cr);
}

} // namespace ui
