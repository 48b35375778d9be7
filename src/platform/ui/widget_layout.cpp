/*
 * Resolves a tree of styled nodes into a flat list of rectangles. compute_widget_layout() sizes
 * the root against the window, then place() records each node and recurses into its children,
 * stacking relative ones and positioning absolute ones on their own. The first error stops the
 * walk and is returned in place of the partial list.
 */
#include "src/platform/ui/widget_layout.h"

#include <algorithm>
#include <cmath>

namespace ui::widget {

// Searches in order, so a duplicate id yields the node placed first. The pointer refers into nodes
// and lasts only while that vector is unchanged.
NodeLayout const* LayoutResult::find(std::string_view id) const
{
    for (auto const& node : nodes) {
        if (node.id == id)
            return &node;
    }
    return nullptr;
}

std::string layout_error_text(LayoutError error)
{
    switch (error) {
    case LayoutError::InvalidDimension:
        return "layout: a size or inset is negative or not a number";
    case LayoutError::TooDeep:
        return "layout: the widget tree is too deep";
    case LayoutError::EmptyTree:
        return "layout: no root node";
    }
    return "layout failed";
}

namespace {

// Insets may be negative (a node hanging out of its parent); sizes may not.
bool valid(Dimension d)
{
    // The value is checked whatever its unit, so even an Auto dimension must hold a finite number.
    return std::isfinite(d.value);
}

bool valid_size(Dimension d)
{
    return std::isfinite(d.value) && d.value >= 0;
}

double resolve(Dimension d, double reference, double fallback)
{
    switch (d.unit) {
    case Unit::Auto:
        return fallback;
    case Unit::Px:
        return d.value;
    case Unit::Percent:
        // 50 percent of a 200 px reference gives 100.
        return reference * d.value / 100.0;
    }
    return fallback;
}

base::Result<void, LayoutError> place(LayoutNode const& node, Point location, Size size, std::size_t depth,
    LayoutResult& out)
{
    // The root has depth 0, so depth 64 is still accepted and 65 fails.
    if (depth > 64)
        return base::unexpected(LayoutError::TooDeep);
    Edges const& pad = node.style.padding;
    for (double e : { pad.left, pad.top, pad.right, pad.bottom }) {
        if (!std::isfinite(e) || e < 0)
            return base::unexpected(LayoutError::InvalidDimension);
    }
    // Parents are recorded before their children. The content box is copied out next, because the
    // recursion grows this vector and may move its elements.
    out.nodes.push_back({ node.id, location, size, pad, depth });
    Rect content = out.nodes.back().content_rect();
    double cw = std::max(0.0, content.width());
    double ch = std::max(0.0, content.height());

    // Relative children stack; those without a height share what is left.
    double fixed = 0;
    std::size_t flexible = 0;
    for (auto const& child : node.children) {
        LayoutStyle const& s = child.style;
        if (!valid(s.left) || !valid(s.top) || !valid_size(s.width) || !valid_size(s.height))
            return base::unexpected(LayoutError::InvalidDimension);
        // Absolute children take no part in sharing out the height.
        if (s.position == Position::Absolute)
            continue;
        if (s.height.unit == Unit::Auto)
            ++flexible;
        else
            fixed += resolve(s.height, ch, 0);
    }
    // With 300 px of content, one child of 100 and two Auto ones, each Auto child gets 100. If
    // fixed heights overflow the content, Auto children get zero.
    double share = flexible ? std::max(0.0, ch - fixed) / static_cast<double>(flexible) : 0;
    double y = content.y0;
    for (auto const& child : node.children) {
        LayoutStyle const& s = child.style;
        if (s.position == Position::Absolute) {
            double w = resolve(s.width, cw, cw);
            double h = resolve(s.height, ch, ch);
            Point at { content.x0 + resolve(s.left, cw, 0), content.y0 + resolve(s.top, ch, 0) };
            TRY(place(child, at, { w, h }, depth + 1, out));
            continue;
        }
        double w = resolve(s.width, cw, cw);
        double h = s.height.unit == Unit::Auto ? share : resolve(s.height, ch, 0);
        Point at { content.x0 + resolve(s.left, cw, 0), y + resolve(s.top, ch, 0) };
        TRY(place(child, at, { w, h }, depth + 1, out));
        // Only the height moves the next sibling; a child's top inset shifts that child alone.
        y += h;
    }
    return {};
}

} // namespace

namespace layout {

base::Result<LayoutResult, LayoutError> compute_widget_layout(LayoutNode const& root, Size window_size)
{
    LayoutResult result;
    LayoutStyle const& s = root.style;
    if (!valid(s.left) || !valid(s.top) || !valid_size(s.width) || !valid_size(s.height))
        return base::unexpected(LayoutError::InvalidDimension);
    double w = resolve(s.width, window_size.width, window_size.width);
    double h = resolve(s.height, window_size.height, window_size.height);
    Point at { resolve(s.left, window_size.width, 0), resolve(s.top, window_size.height, 0) };
    TRY(place(root, at, { std::max(0.0, w), std::max(0.0, h) }, 0, result));
    return result;
}

} // namespace layout

} // namespace ui::widget
