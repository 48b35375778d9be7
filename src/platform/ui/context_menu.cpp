/*
 * Runs a pop-up menu as a small state machine: closed, or open with a rectangle, an optional
 * highlighted item and an optional pressed one. Opening fixes the rectangle and clears both
 * indexes; handle_event then turns input into a highlight, a dismissal or a choice, and choose
 * closes the menu before it reports the index. Item rectangles are worked out from the menu's
 * rectangle on demand, so hit testing, drawing and the accessibility tree agree. The items
 * themselves survive closing.
 */
#include "src/platform/ui/context_menu.h"

#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <charconv>

namespace ui {

namespace {

constexpr double padding = 6;
constexpr double label_size = 13;

std::optional<Icon> icon_for_code(std::uint16_t code)
{
    switch (code) {
    case 15:
        return Icon::ArrowUp;
    case 16:
        return Icon::ArrowDown;
    case 18:
        return Icon::Plus;
    case 36:
        return Icon::Archive;
    case 49:
        return Icon::Pencil;
    case 55:
        return Icon::Pin;
    case 78:
        return Icon::Trash;
    default:
        return std::nullopt;
    }
}

} // namespace

// Sizes that are not positive fall back to the member defaults, and such a scale leaves m_scale at
// 1.
ContextMenu::ContextMenu(double item_height, double width, double scale)
    : m_item_height(item_height > 0 ? item_height : 32)
    , m_width(width > 0 ? width : 232)
{
    set_scale(scale);
}

void ContextMenu::push(std::string label, std::uint16_t icon, MenuItemStyle style)
{
    m_items.push_back({ std::move(label), icon, style });
    // An open menu grows from its top-left corner and is not clamped again, so push the items
    // first when it has to stay inside some bounds.
    if (m_open)
        m_rect = Rect::from_xywh(m_rect.x0, m_rect.y0, size().width, size().height);
}

void ContextMenu::set_scale(double scale)
{
    // An open menu keeps its old m_rect while item_rect reads the new scale at once, which is why
    // the scale has to be set before opening.
    if (scale > 0)
        m_scale = scale;
}

Size ContextMenu::size() const
{
    // Three items of height 32 at scale 1 give 2 * 6 + 96 = 108.
    return { m_width * m_scale, (2 * padding + m_item_height * static_cast<double>(m_items.size())) * m_scale };
}

void ContextMenu::open_at(Point p)
{
    Size s = size();
    m_rect = Rect::from_xywh(p.x, p.y, s.width, s.height);
    m_open = true;
    // Reopening without a close in between must not inherit the old indexes.
    m_highlighted.reset();
    m_pressed.reset();
}

void ContextMenu::open_at_clamped(Point p, Rect bounds)
{
    // With a width of 232 and bounds from 0 to 1000, a pointer at 900 would overflow to 1132, so
    // the menu flips to 668. In bounds from 0 to 300, a pointer at 100 has no room on either side,
    // so the menu slides to 68.
    Size s = size();
    double x = p.x;
    double y = p.y;
    // Flip to the other side of the pointer before sliding, as desktop menus do.
    if (x + s.width > bounds.x1 && p.x - s.width >= bounds.x0)
        x = p.x - s.width;
    if (y + s.height > bounds.y1 && p.y - s.height >= bounds.y0)
        y = p.y - s.height;
    // The lower bound is applied last, so a menu larger than the bounds keeps its top-left corner
    // inside and overflows right or down.
    x = std::max(bounds.x0, std::min(x, bounds.x1 - s.width));
    y = std::max(bounds.y0, std::min(y, bounds.y1 - s.height));
    open_at({ x, y });
}

void ContextMenu::close()
{
    m_open = false;
    m_highlighted.reset();
    m_pressed.reset();
}

void ContextMenu::highlight_first()
{
    if (m_open && !m_items.empty())
        m_highlighted = 0;
}

Rect ContextMenu::item_rect(std::size_t index) const
{
    double top = m_rect.y0 + (padding + m_item_height * static_cast<double>(index)) * m_scale;
    return { m_rect.x0 + padding * m_scale, top, m_rect.x1 - padding * m_scale, top + m_item_height * m_scale };
}

std::optional<std::size_t> ContextMenu::item_at(Point p) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (item_rect(i).contains(p))
            return i;
    }
    return std::nullopt;
}

void ContextMenu::move_highlight(int delta)
{
    if (m_items.empty())
        return;
    auto n = static_cast<long>(m_items.size());
    // Without a highlight the start lies just outside the list, so with 4 items Down gives -1 + 1
    // = 0 and Up gives 4 - 1 = 3.
    long current = m_highlighted ? static_cast<long>(*m_highlighted) : (delta > 0 ? -1 : n);
    // A C++ remainder takes the sign of the dividend, so n is added before the second one: Up from
    // item 0 of 4 gives -1, then 3.
    long next = ((current + delta) % n + n) % n;
    m_highlighted = static_cast<std::size_t>(next);
}

// The index is passed by value, so it outlives the highlight that close clears.
MenuResponse ContextMenu::choose(std::size_t index)
{
    close();
    return { true, index, true };
}

MenuResponse ContextMenu::handle_event(Event const& event)
{
    if (!m_open)
        return {};
    switch (event.kind) {
    case EventKind::PointerMove: {
        auto item = item_at(event.position);
        // Over the padding the last highlight stays; only leaving the menu's rectangle clears it.
        if (item)
            m_highlighted = item;
        else if (!m_rect.contains(event.position))
            m_highlighted.reset();
        return { m_rect.contains(event.position), std::nullopt, false };
    }
    case EventKind::PointerLeave:
        m_highlighted.reset();
        return {};
    case EventKind::PointerDown:
        if (!m_rect.contains(event.position)) {
            // A press elsewhere dismisses the menu and goes no further, so
            // the click that closes a menu never also acts on what is below.
            close();
            return { true, std::nullopt, true };
        }
        // A press on the padding stores no item, so the release that follows chooses nothing.
        m_pressed = item_at(event.position);
        return { true, std::nullopt, false };
    case EventKind::PointerUp: {
        auto item = item_at(event.position);
        bool inside = m_rect.contains(event.position);
        // Only a press and release on the same item chooses it; the release
        // of the press that opened the menu must not pick anything.
        if (item && m_pressed && *m_pressed == *item)
            return choose(*item);
        m_pressed.reset();
        return { inside, std::nullopt, false };
    }
    case EventKind::Wheel:
        return { m_rect.contains(event.position), std::nullopt, false };
    case EventKind::KeyDown:
        switch (event.key) {
        case Key::Up:
            move_highlight(-1);
            return { true, std::nullopt, false };
        case Key::Down:
        case Key::Tab:
            move_highlight(event.key == Key::Tab && event.modifiers.shift ? -1 : 1);
            return { true, std::nullopt, false };
        case Key::Home:
            if (!m_items.empty())
                m_highlighted = 0;
            return { true, std::nullopt, false };
        case Key::End:
            if (!m_items.empty())
                m_highlighted = m_items.size() - 1;
            return { true, std::nullopt, false };
        case Key::Enter:
        case Key::Space:
            if (m_highlighted)
                return choose(*m_highlighted);
            return { true, std::nullopt, false };
        case Key::Escape:
            close();
            return { true, std::nullopt, true };
        default:
            // Other keys are swallowed: typing must not reach the view below.
            return { true, std::nullopt, false };
        }
    case EventKind::KeyUp:
    case EventKind::TextInput:
    case EventKind::Compose:
        return { true, std::nullopt, false };
    case EventKind::FileDrop:
        return {};
    case EventKind::Resize:
    case EventKind::ScaleChanged:
        // The stored rectangle belongs to the old size or scale, so the menu closes instead of
        // moving. The event is left unconsumed for the owner to handle.
        close();
        return { false, std::nullopt, true };
    }
    return {};
}

AccessNode ContextMenu::accessibility() const
{
    std::vector<AccessNode> children;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        AccessNode item;
        item.id = std::string(item_id_prefix) + std::to_string(i);
        item.label = m_items[i].label;
        item.role = role::MenuItem;
        // An empty optional equals no index, so without a highlight no item is marked.
        item.state = m_highlighted == i;
        // After closing, m_rect still holds the last position, so bounds are given only while
        // open.
        if (m_open)
            item.bounds = item_rect(i);
        children.push_back(std::move(item));
    }
    AccessNode node = AccessNode::with_children("context-menu", "Context menu", role::Menu, std::move(children));
    if (m_open)
        node.bounds = m_rect;
    return node;
}

std::optional<std::size_t> ContextMenu::perform_semantic_action(std::string_view node_id, SemanticAction const& action)
{
    if (!m_open || !node_id.starts_with(item_id_prefix))
        return std::nullopt;
    std::string_view digits = node_id.substr(item_id_prefix.size());
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole suffix must be a valid index: "2x" stops before the x and is rejected, as are an
    // empty suffix and an index past the last item.
    if (ec != std::errc() || end != digits.data() + digits.size() || index >= m_items.size())
        return std::nullopt;
    if (action.kind == SemanticActionKind::Focus) {
        m_highlighted = index;
        return std::nullopt;
    }
    if (action.kind != SemanticActionKind::Press)
        return std::nullopt;
    return choose(index).chosen;
}

void ContextMenu::draw(Painter& painter, TextRenderer& text, Theme const& theme) const
{
    if (!m_open)
        return;
    Colors const& c = theme.colors;
    Color fill = c.scheme == ColorScheme::Dark ? c.surface.mix(c.lift_towards, 0.07f) : c.input;
    // The view below must not show through, whatever alpha the palette colour has.
    fill.a = 1;
    double radius = 10 * m_scale;
    surface::card(painter, m_rect, radius, fill, theme, surface::Elevation::Raised);
    // The label already grows with m_scale, so the text scale is divided out to keep it from
    // counting as well.
    double text_size = label_size * m_scale / text.text_scale();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        ContextMenuItem const& item = m_items[i];
        Rect r = item_rect(i);
        bool destructive = item.style == MenuItemStyle::Destructive;
        bool hot = m_highlighted == i;
        if (hot)
            painter.fill_rounded(r, 6 * m_scale, destructive ? c.danger.with_alpha(0.16f) : c.lift(0.72));
        Color ink = destructive ? c.danger : (hot ? c.text_primary : c.text_primary.with_alpha(0.92f));
        double x = r.x0 + 10 * m_scale;
        if (auto icon = icon_for_code(item.icon)) {
            double side = 14 * m_scale;
            double cy = r.center().y;
            painter.icon(*icon, { x, cy - side / 2, x + side, cy + side / 2 }, 1.4 * m_scale,
                destructive ? c.danger : c.text_secondary);
        }
        // The step is taken with or without an icon, so labels line up. At scale 1 and width 232
        // an item is 220 wide, and its label starts at 36 and has 174 before it is cut.
        x += 26 * m_scale;
        std::string label = text.ellipsize(item.label, text_size, FontWeight::Medium, r.x1 - 10 * m_scale - x);
        Size s = text.measure_weighted(label, text_size, FontWeight::Medium);
        text.draw_text_weighted(painter, label, { x, r.center().y - s.height / 2 }, text_size, FontWeight::Medium, ink);
    }
}

} // namespace ui
