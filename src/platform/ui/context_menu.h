#pragma once

// A pop-up menu of items. The owner pushes items, opens it at a point and
// routes every event to it first while it is open; the menu tracks the
// highlighted item and reports the chosen one.

#include "src/platform/ui/access_node.h"
#include "src/platform/ui/event.h"
#include "src/platform/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Painter;
class TextRenderer;
class Theme;

enum class MenuItemStyle {
    Normal,
    Destructive,
};

struct ContextMenuItem {
    std::string label;
    std::uint16_t icon = 0; // framework icon code; 0 = none
    MenuItemStyle style = MenuItemStyle::Normal;
};

// What an event did to the menu.
struct MenuResponse {
    bool consumed = false;
    std::optional<std::size_t> chosen; // the item the user picked; the menu closed
    bool closed = false;               // the menu closed (chosen or dismissed)
};

class ContextMenu {
public:
    static constexpr std::string_view item_id_prefix = "context-menu:item:";

    ContextMenu() = default;
    // An item's height and the menu's width in drawing units at scale 1;
    // both grow with the scale factor.
    ContextMenu(double item_height, double width, double scale);

    void push(std::string label, std::uint16_t icon, MenuItemStyle style);
    std::vector<ContextMenuItem> const& items() const { return m_items; }

    // Geometry grows with the scale factor; set it before opening.
    void set_scale(double scale);
    // Opens with the top-left corner at `p`.
    void open_at(Point p);
    // Opens at `p`, moved (or flipped) so that it stays inside `bounds`.
    void open_at_clamped(Point p, Rect bounds);
    void close();
    bool is_open() const { return m_open; }
    // A menu opened from the keyboard starts on its first item, so Enter
    // picks something at once.
    void highlight_first();
    Rect rect() const { return m_rect; }
    std::optional<std::size_t> highlighted() const { return m_highlighted; }

    MenuResponse handle_event(Event const& event);

    AccessNode accessibility() const;
    // For an id "context-menu:item:N": Press or Focus highlights N; Press also
    // chooses it and closes the menu. Returns the chosen item, if any.
    std::optional<std::size_t> perform_semantic_action(std::string_view node_id, SemanticAction const& action);

    void draw(Painter& painter, TextRenderer& text, Theme const& theme) const;

private:
    Size size() const;
    std::optional<std::size_t> item_at(Point p) const;
    Rect item_rect(std::size_t index) const;
    void move_highlight(int delta);
    MenuResponse choose(std::size_t index);

    std::vector<ContextMenuItem> m_items;
    double m_item_height = 32;
    double m_width = 232;
    double m_scale = 1.0;
    bool m_open = false;
    Rect m_rect;
    std::optional<std::size_t> m_highlighted;
    std::optional<std::size_t> m_pressed;
};

} // namespace ui
