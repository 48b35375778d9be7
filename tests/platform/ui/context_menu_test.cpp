/*
 * Puts a four-item context menu through keyboard, pointer, accessibility and drawing checks. A
 * test opens the menu at a point, feeds it events and reads the MenuResponse, which says whether
 * the event was consumed, whether the menu closed and which item index was chosen. Choosing an
 * item closes the menu, so it has to be opened again before the next interaction. The rectangle is
 * known as soon as the menu is open, so just the last test needs a renderer.
 */
#include "src/platform/ui/context_menu.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

ContextMenu channel_menu()
{
    ContextMenu menu;
    menu.push("Rename", 49, MenuItemStyle::Normal);
    menu.push("Move up", 15, MenuItemStyle::Normal);
    menu.push("Move down", 16, MenuItemStyle::Normal);
    menu.push("Delete", 78, MenuItemStyle::Destructive);
    return menu;
}

MenuResponse press(ContextMenu& menu, Key k, Modifiers m = {})
{
    return menu.handle_event(Event::key_down(k, m));
}

TEST(ContextMenu, KeyboardMovesTheHighlightAndChooses)
{
    struct Case {
        char const* name;
        std::vector<Key> keys;
        std::optional<std::size_t> chosen;
    };
    // Indices count from 0, so the last of the four items is 3. Five downs walk 0, 1, 2, 3 and
    // wrap to 0; End goes to 3 and Up from there gives 2.
    std::vector<Case> cases = {
        { "first down highlights the first item", { Key::Down, Key::Enter }, 0 },
        { "down twice", { Key::Down, Key::Down, Key::Enter }, 1 },
        { "up from nothing wraps to the last", { Key::Up, Key::Enter }, 3 },
        { "down wraps around", { Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Enter }, 0 },
        { "end then up", { Key::End, Key::Up, Key::Space }, 2 },
        { "enter without a highlight chooses nothing", { Key::Enter }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new menu for each case, so that no highlight carries over from the case before.
        ContextMenu menu = channel_menu();
        menu.open_at({ 100, 100 });
        MenuResponse last;
        for (Key k : c.keys)
            last = press(menu, k);
        // Only the response to the final key counts; the keys before it just move the highlight.
        EXPECT_EQ(last.chosen, c.chosen);
        // The menu closes exactly when something was chosen, so Enter without a highlight leaves
        // it open.
        EXPECT_EQ(menu.is_open(), !c.chosen.has_value());
    }

    ContextMenu menu = channel_menu();
    menu.open_at({ 100, 100 });
    press(menu, Key::Down);
    auto escaped = press(menu, Key::Escape);
    EXPECT_TRUE(escaped.closed);
    EXPECT_FALSE(escaped.chosen);
    EXPECT_FALSE(menu.is_open());
    // A closed menu consumes nothing.
    EXPECT_FALSE(press(menu, Key::Enter).consumed);
}

TEST(ContextMenu, PointerPressAndReleaseOnAnItemChoosesIt)
{
    ContextMenu menu = channel_menu();
    menu.open_at({ 50, 40 });
    Rect r = menu.rect();
    // Aims at the middle of the item with index 2: 6 for the space above the items, two rows of 32
    // and half a row, 86 below the top edge. These numbers have to follow the menu's own
    // measurements if those change.
    Point third { r.center().x, r.y0 + 6 + 32 * 2 + 16 };
    menu.handle_event(Event::pointer(EventKind::PointerMove, third));
    EXPECT_EQ(menu.highlighted(), 2u);
    // The release of the press that opened the menu chooses nothing.
    EXPECT_FALSE(menu.handle_event(Event::pointer(EventKind::PointerUp, third, PointerButton::Secondary)).chosen);
    // The button has to go down on the item as well as up; the lone release above left the menu
    // open for this press.
    menu.handle_event(Event::pointer(EventKind::PointerDown, third, PointerButton::Primary));
    auto up = menu.handle_event(Event::pointer(EventKind::PointerUp, third, PointerButton::Primary));
    EXPECT_EQ(up.chosen, 2u);

    // A press outside dismisses and is consumed, so nothing below reacts.
    menu.open_at({ 50, 40 });
    // The menu opens at (50, 40), so (5, 5) is up and to the left of it.
    auto outside = menu.handle_event(Event::pointer(EventKind::PointerDown, { 5, 5 }, PointerButton::Primary));
    EXPECT_TRUE(outside.consumed);
    EXPECT_TRUE(outside.closed);
    EXPECT_FALSE(menu.is_open());
}

TEST(ContextMenu, ClampedOpeningStaysInsideTheBounds)
{
    ContextMenu menu = channel_menu();
    Rect bounds { 0, 0, 400, 300 };
    menu.open_at_clamped({ 390, 290 }, bounds);
    Rect r = menu.rect();
    EXPECT_GE(r.x0, bounds.x0);
    EXPECT_LE(r.x1, bounds.x1);
    EXPECT_GE(r.y0, bounds.y0);
    EXPECT_LE(r.y1, bounds.y1);
    // Flipped to the pointer's other side rather than slid under it.
    EXPECT_DOUBLE_EQ(r.x1, 390);

    // Bounds smaller than the menu: pinned to the top-left corner.
    menu.open_at_clamped({ 10, 10 }, { 0, 0, 100, 50 });
    // Four rows of 32 cannot fit into a height of 50, so something has to stick out. The top-left
    // corner wins, which keeps the first item in view.
    EXPECT_DOUBLE_EQ(menu.rect().x0, 0);
    EXPECT_DOUBLE_EQ(menu.rect().y0, 0);
}

TEST(ContextMenu, AccessibilityTreeAndSemanticActions)
{
    ContextMenu menu = channel_menu();
    menu.open_at({ 0, 0 });
    AccessNode tree = menu.accessibility();
    ASSERT_EQ(tree.children.size(), 4u);
    EXPECT_EQ(tree.children[3].id, "context-menu:item:3");
    EXPECT_EQ(tree.children[3].label, "Delete");
    EXPECT_EQ(tree.children[3].role, role::MenuItem);

    EXPECT_FALSE(menu.perform_semantic_action("context-menu:item:9", { SemanticActionKind::Press }));
    // The number must take up the rest of the id: a parser that stopped at the first non-digit
    // would read "1x" as item 1 and choose it.
    EXPECT_FALSE(menu.perform_semantic_action("context-menu:item:1x", { SemanticActionKind::Press }));
    EXPECT_FALSE(menu.perform_semantic_action("chat.send", { SemanticActionKind::Press }));
    // The three refused ids, one out of range, one malformed and one belonging to something else,
    // must leave the menu open for the valid press that follows.
    EXPECT_TRUE(menu.is_open());
    EXPECT_EQ(menu.perform_semantic_action("context-menu:item:1", { SemanticActionKind::Press }), 1u);
    EXPECT_FALSE(menu.is_open());
}

TEST(ContextMenu, DrawsAnOpaqueCardWithinItsRectangle)
{
    TextRenderer text;
    Theme theme = Theme::light();
    auto renderer = OffscreenRenderer::create(400, 300);
    ASSERT_TRUE(renderer);
    ContextMenu menu = channel_menu();
    menu.open_at({ 100, 50 });
    ASSERT_TRUE((*renderer)->render([&](Painter& p) { menu.draw(p, text, theme); }));
    Point c = menu.rect().center();
    EXPECT_FLOAT_EQ((*renderer)->pixel(static_cast<int>(c.x), static_cast<int>(c.y)).a, 1.0f);
    // (5, 5) is outside the menu, which opens at (100, 50), so drawing must leave it fully
    // transparent.
    EXPECT_EQ((*renderer)->pixel(5, 5).a, 0);
}

} // namespace
} // namespace ui
