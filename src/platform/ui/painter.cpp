#include "src/platform/ui/painter.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace ui {

Painter::Painter(cairo_t* cr)
    : m_cr(cr)
{
}

Painter::Saved::Saved(Painter& p)
    : m_painter(p)
{
    m_painter.save();
}

Painter::Saved::~Saved() { m_painter.restore(); }

void Painter::save() { cairo_save(m_cr); }
void Painter::restore() { cairo_restore(m_cr); }
void Painter::translate(double dx, double dy) { cairo_translate(m_cr, dx, dy); }
void Painter::scale(double sx, double sy) { cairo_scale(m_cr, sx, sy); }

void Painter::set_color(Color c) { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a); }

void Painter::path_rounded(Rect r, double radius)
{
    double w = r.width();
    double h = r.height();
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    cairo_new_sub_path(m_cr);
    if (radius <= 0) {
        cairo_rectangle(m_cr, r.x0, r.y0, w, h);
        return;
    }
    cairo_arc(m_cr, r.x1 - radius, r.y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(m_cr, r.x1 - radius, r.y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(m_cr, r.x0 + radius, r.y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(m_cr, r.x0 + radius, r.y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(m_cr);
}

void Painter::clip_rect(Rect r)
{
    cairo_rectangle(m_cr, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
    cairo_clip(m_cr);
}

void Painter::clip_rounded(Rect r, double radius)
{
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
    Rect inner = r.inset(width / 2);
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
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(m_cr, a.x, a.y);
    cairo_line_to(m_cr, b.x, b.y);
    cairo_stroke(m_cr);
}

void Painter::shadow(Rect r, double radius, double blur, double offset_y, Color c)
{
    if (r.is_empty() || c.a <= 0)
        return;
    // Stacked, growing outlines with falling alpha approximate a gaussian
    // edge at a fraction of the cost of blurring an image every frame.
    constexpr int steps = 8;
    Rect base = r.translated(0, offset_y);
    blur = std::max(blur, 1.0);
    for (int i = steps; i >= 1; --i) {
        double t = static_cast<double>(i) / steps;
        double grow = blur * t;
        float alpha = static_cast<float>(c.a * (1 - t) * (1 - t) * 2.2 / steps);
        if (alpha <= 0)
            continue;
        Rect layer = { base.x0 - grow, base.y0 - grow, base.x1 + grow, base.y1 + grow };
        fill_rounded(layer, radius + grow, c.with_alpha(alpha));
    }
}

void Painter::icon(Icon icon, Rect box, double stroke_width, Color c)
{
    double s = std::min(box.width(), box.height());
    if (s <= 0)
        return;
    Point m = box.center();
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
