#pragma once

// The framework's small layout engine. An application describes its window as
// a tree of nodes each frame; the engine places them in the window:
// absolutely positioned nodes at their insets (pixels or percent of the
// parent's content box), the others stacked top to bottom in the parent's
// content box, nodes without a height sharing the room that is left.

#include "src/platform/base/result.h"
#include "src/platform/ui/geometry.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui::widget {

enum class Unit {
    Auto,
    Px,
    Percent,
};

struct Dimension {
    Unit unit = Unit::Auto;
    double value = 0;

    static Dimension automatic() { return {}; }
    static Dimension px(double v) { return { Unit::Px, v }; }
    static Dimension percent(double v) { return { Unit::Percent, v }; }
};

enum class Position {
    Relative,
    Absolute,
};

struct Edges {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct LayoutStyle {
    Position position = Position::Relative;
    Dimension left;
    Dimension top;
    Dimension width;
    Dimension height;
    Edges padding;
};

struct LayoutNode {
    std::string id;
    LayoutStyle style;
    std::vector<LayoutNode> children;
};

struct NodeLayout {
    std::string id;
    Point location; // of the border box, in window coordinates
    Size size;
    Edges padding; // the content box is the border box minus these insets
    std::size_t depth = 0;

    Rect content_rect() const
    {
        return { location.x + padding.left, location.y + padding.top, location.x + size.width - padding.right,
            location.y + size.height - padding.bottom };
    }
};

struct LayoutResult {
    std::vector<NodeLayout> nodes; // pre-order: the root first

    NodeLayout const& root() const { return nodes.front(); }
    NodeLayout const* find(std::string_view id) const;
};

enum class LayoutError {
    InvalidDimension, // negative or not finite
    TooDeep,          // more than 64 levels
    EmptyTree,
};

std::string layout_error_text(LayoutError error);

namespace layout {

// Lays `root` out filling a window of `window_size`.
base::Result<LayoutResult, LayoutError> compute_widget_layout(LayoutNode const& root, Size window_size);

} // namespace layout

} // namespace ui::widget
