#pragma once

// Points, sizes and rectangles in drawing units (pixels of the surface being
// drawn). Rectangles are edge-based (x0, y0, x1, y1) because every view lays
// out by edges; an inverted rectangle is empty.

#include <algorithm>

namespace ui {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    static Rect from_xywh(double x, double y, double w, double h) { return { x, y, x + w, y + h }; }

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool is_empty() const { return x1 <= x0 || y1 <= y0; }
    Point center() const { return { (x0 + x1) / 2, (y0 + y1) / 2 }; }
    bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    Rect inset(double d) const { return { x0 + d, y0 + d, x1 - d, y1 - d }; }
    Rect translated(double dx, double dy) const { return { x0 + dx, y0 + dy, x1 + dx, y1 + dy }; }
    Rect intersected(Rect const& o) const
    {
        return { std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1) };
    }
    bool operator==(Rect const&) const = default;
};

} // namespace ui
