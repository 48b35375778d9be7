#pragma once

// The drawing context handed to views: a thin layer over a cairo context
// with the shapes the views use. It borrows the cairo context; the owner
// (window or offscreen renderer) keeps it alive for the frame.

#include "src/platform/ui/color.h"
#include "src/platform/ui/geometry.h"

typedef struct _cairo cairo_t;

namespace ui {

// UI glyphs drawn as paths so they never depend on a fallback font.
enum class Icon {
    Send,         // ➤
    Close,        // ✕
    Plus,         // ＋ / +
    ChevronRight, // ▸
    ChevronDown,  // ▾
    Check,
    Menu, // ☰
    Pencil,
    Trash,
    ArrowUp,
    ArrowDown,
    Archive,
    Pin,
};

class Painter {
public:
    explicit Painter(cairo_t* cr);

    cairo_t* native() const { return m_cr; }

    // Saves the state now and restores it when the guard ends.
    class Saved {
    public:
        explicit Saved(Painter& p);
        ~Saved();
        Saved(Saved const&) = delete;
        Saved& operator=(Saved const&) = delete;

    private:
        Painter& m_painter;
    };

    void save();
    void restore();
    // Draws what follows into a layer of its own until end_layer, which
    // blends the layer in at `opacity`: a whole group fades as one, with no
    // darker overlaps where its shapes meet.
    void begin_layer();
    void end_layer(double opacity);
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void clip_rect(Rect r);
    void clip_rounded(Rect r, double radius);

    void clear(Color c);
    void fill_rect(Rect r, Color c);
    void fill_rounded(Rect r, double radius, Color c);
    // An outline of `width` drawn inside `r`, so it never grows the shape.
    void stroke_rounded(Rect r, double radius, double width, Color c);
    void fill_circle(Point center, double radius, Color c);
    void stroke_circle(Point center, double radius, double width, Color c);
    void line(Point a, Point b, double width, Color c);
    // A soft drop shadow for an opaque rounded rectangle drawn next: `blur`
    // is the spread of the soft edge, `offset_y` moves it down as light from
    // above would. Only the ring outside the shape is drawn (its middle would
    // be hidden by the shape anyway).
    void shadow(Rect r, double radius, double blur, double offset_y, Color c);
    void icon(Icon icon, Rect box, double stroke_width, Color c);
    // Adds a rounded rectangle to the current path (for fills with a custom
    // source, such as images).
    void path_rounded(Rect r, double radius);

private:
    void set_color(Color c);

    cairo_t* m_cr;
};

} // namespace ui
