#include "tests/ui/sidebar_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace chat_ui {
namespace {

using testing::category;
using testing::channel;
using ::testing::ElementsAre;

TEST(SidebarOrder, AnOrderOfMinusOneSortsLastAsTheReadersSortIt)
{
    testing::SidebarScene scene;
    // Lists arrive in no particular order here, so the sidebar's own sort
    // decides.
    scene.categories = { category("cat_none", "ws", -1), category("cat_b", "ws", 7), category("cat_a", "ws", 0) };
    scene.channels = { channel("c_none", "ws", -1), channel("c_two", "ws", 2), channel("c_one", "ws", 1),
        channel("c_in_none", "ws", -1, "cat_a"), channel("c_in_big", "ws", 4000000000, "cat_a"),
        channel("c_in_zero", "ws", 0, "cat_a") };
    scene.draw();
    EXPECT_THAT(scene.ids(HitKind::CategoryToggle), ElementsAre("cat_a", "cat_b", "cat_none"));
    EXPECT_THAT(scene.ids(HitKind::Channel),
        ElementsAre("c_one", "c_two", "c_none", "c_in_zero", "c_in_big", "c_in_none"));
}

TEST(SidebarGroups, VisibleChannelOrderFollowsTheSidebarsRows)
{
    testing::SidebarScene scene;
    scene.categories = { category("cat_late", "ws", 5), category("cat_shut", "ws", 1, true),
        category("cat_first", "ws", 0), category("cat_other_ws", "ws2", 0) };
    auto voice = channel("c_voice", "ws", 3, "cat_late");
    voice.kind = document::ChannelKind::Voice;
    auto archived = channel("c_archived", "ws", 0);
    archived.archived = true;
    scene.channels = { channel("c_late_b", "ws", 9, "cat_late"), voice, channel("c_free", "ws", 1),
        channel("c_hidden", "ws", 0, "cat_shut"), archived, channel("c_first", "ws", 0, "cat_first"),
        channel("c_elsewhere", "ws2", 0), channel("c_in_other_ws_category", "ws", 0, "cat_other_ws"),
        channel("c_no_such_category", "ws", 0, "cat_gone") };

    std::vector<std::string> order;
    for (auto const* c : visible_channel_order(scene.channels, scene.categories, "ws"))
        order.push_back(c->id);
    EXPECT_THAT(order, ElementsAre("c_free", "c_first", "c_voice", "c_late_b"));

    // The sidebar draws the same rows in the same order.
    scene.draw();
    std::vector<std::string> drawn;
    for (auto const& region : scene.win.hit_regions) {
        if (region.target.kind == HitKind::Channel || region.target.kind == HitKind::VoiceChannel)
            drawn.push_back(region.target.id);
    }
    EXPECT_EQ(drawn, order);
    EXPECT_THAT(scene.ids(HitKind::CategoryToggle), ElementsAre("cat_first", "cat_shut", "cat_late"));
}

// The list area of a sidebar scrolled by hand: 68..316 × 100..500, its rows
// 1 000 px tall.
WindowState scrolled_list(double scroll)
{
    WindowState win;
    win.sidebar_list_rect = { 68, 100, 316, 500 };
    win.sidebar_content_height = 1000;
    win.sidebar_scroll = scroll;
    return win;
}

ui::Event wheel_at(ui::Point at, double dy, ui::WheelUnit unit = ui::WheelUnit::Lines, double scale = 1)
{
    auto event = ui::Event::pointer(ui::EventKind::Wheel, at, ui::PointerButton::None, scale);
    event.wheel_dy = dy;
    event.wheel_unit = unit;
    return event;
}

TEST(SidebarScroll, WheelMovesTheListOnlyUnderThePointerAndStaysInRange)
{
    struct Case {
        char const* what;
        double scroll;
        ui::Event wheel;
        bool taken;
        double expected;
    };
    ui::Point inside { 150, 300 };
    Case const cases[] = {
        { "two lines down", 0, wheel_at(inside, -2), true, 88 },
        { "one line up", 100, wheel_at(inside, 1), true, 56 },
        { "pixels at scale 2", 10, wheel_at(inside, -30, ui::WheelUnit::Pixels, 2), true, 25 },
        { "up past the top", 10, wheel_at(inside, 5), true, 0 },
        { "down past the end", 550, wheel_at(inside, -5), true, 600 },
        { "over the conversation", 100, wheel_at({ 600, 300 }, -2), false, 100 },
        { "over the header above the list", 100, wheel_at({ 150, 60 }, -2), false, 100 },
    };
    for (auto const& c : cases) {
        auto win = scrolled_list(c.scroll);
        EXPECT_EQ(apply_sidebar_wheel(win, c.wheel), c.taken) << c.what;
        EXPECT_DOUBLE_EQ(win.sidebar_scroll, c.expected) << c.what;
    }

    // A list that fits does not move.
    auto fits = scrolled_list(0);
    fits.sidebar_content_height = 300;
    EXPECT_TRUE(apply_sidebar_wheel(fits, wheel_at(inside, -3)));
    EXPECT_EQ(fits.sidebar_scroll, 0);
}

TEST(SidebarScroll, KeepVisibleScrollsAsLittleAsNeeded)
{
    struct Case {
        char const* what;
        double scroll;
        ui::Rect row;
        double expected;
    };
    Case const cases[] = {
        { "inside already", 200, { 76, 300, 308, 336 }, 200 },
        { "cut at the top", 200, { 76, 90, 308, 126 }, 190 },
        { "cut at the bottom", 200, { 76, 480, 308, 516 }, 216 },
        { "taller than the list: its top shown", 200, { 76, 450, 308, 900 }, 550 },
        { "beyond the end of the rows", 590, { 76, 490, 308, 530 }, 600 },
    };
    for (auto const& c : cases) {
        auto win = scrolled_list(c.scroll);
        keep_visible_in_sidebar(win, c.row);
        EXPECT_DOUBLE_EQ(win.sidebar_scroll, c.expected) << c.what;
    }
}

// A workspace of `count` channels outside any category, in a window too
// short to show them all.
void make_long_list(testing::SidebarScene& scene, int count)
{
    scene.height = 500;
    for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "c_%04d", i);
        scene.channels.push_back(channel(id, "ws", i, {}, i % 7 == 0 ? 3 : 0));
    }
}

// The regions of the list's channel rows, top to bottom.
std::vector<HitRegion> channel_rows(testing::SidebarScene const& scene)
{
    std::vector<HitRegion> rows;
    for (auto const& region : scene.win.hit_regions) {
        if (region.target.kind == HitKind::Channel)
            rows.push_back(region);
    }
    return rows;
}

TEST(SidebarScroll, OnlyRowsInTheListAreaAreRegisteredAndTheOffsetIsClamped)
{
    testing::SidebarScene scene;
    make_long_list(scene, 200);
    scene.draw();
    auto list = scene.win.sidebar_list_rect;
    ASSERT_FALSE(list.is_empty());
    EXPECT_LE(list.y1, scene.height);
    auto top = channel_rows(scene);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front().target.id, "c_0000");
    EXPECT_DOUBLE_EQ(top.front().rect.y0, list.y0);
    double pitch = top[1].rect.y0 - top[0].rect.y0;
    EXPECT_DOUBLE_EQ(scene.win.sidebar_content_height, 200 * pitch);

    // Half-way down: the rows are the ones under the list area, shifted up
    // by the offset, and none outside it registers.
    scene.win.sidebar_scroll = 50 * pitch + 10;
    scene.draw();
    auto middle = channel_rows(scene);
    ASSERT_FALSE(middle.empty());
    EXPECT_EQ(middle.front().target.id, "c_0050");
    EXPECT_DOUBLE_EQ(middle.front().rect.y0, list.y0 - 10);
    for (auto const& row : middle) {
        EXPECT_GT(row.rect.y1, list.y0) << row.target.id;
        EXPECT_LT(row.rect.y0, list.y1) << row.target.id;
    }
    EXPECT_LE(middle.size(), top.size() + 1);
    // The row cut at the top keeps its whole rectangle; the chip above the
    // list still takes its own clicks.
    auto const* chip = scene.region(HitKind::AddCategory, "ws");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(hit_test(scene.win.hit_regions, chip->rect.center())->kind, HitKind::AddCategory);

    // Past the end: clamped so that the last row ends at the list's bottom.
    scene.win.sidebar_scroll = 1e9;
    scene.draw();
    EXPECT_DOUBLE_EQ(scene.win.sidebar_scroll, scene.win.sidebar_content_height - list.height());
    auto bottom = channel_rows(scene);
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.back().target.id, "c_0199");
    EXPECT_NEAR(bottom.back().rect.y1 + 2, list.y1, 1e-9); // rows keep a 2-px gap below them

    // A list that fits goes back to the top.
    scene.channels.resize(3);
    scene.draw();
    EXPECT_EQ(scene.win.sidebar_scroll, 0);
}

TEST(SidebarScroll, TheRowUnderRenameStaysInView)
{
    struct Case {
        char const* what;
        RenameTarget target;
        double scroll;
    };
    Case const cases[] = {
        { "a channel below the list", { RenameKind::Channel, "c_0150" }, 0 },
        { "a channel above the list", { RenameKind::Channel, "c_0003" }, 1e9 },
        { "a category below the list", { RenameKind::Category, "cat_late" }, 0 },
    };
    for (auto const& c : cases) {
        testing::SidebarScene scene;
        make_long_list(scene, 200);
        scene.categories = { category("cat_late", "ws", 0) };
        scene.win.renaming = c.target;
        scene.win.sidebar_scroll = c.scroll;
        scene.draw();
        auto list = scene.win.sidebar_list_rect;
        auto editors = scene.ids(HitKind::FocusRename);
        ASSERT_EQ(editors.size(), 1u) << c.what;
        auto editor = scene.region(HitKind::FocusRename, "")->rect;
        EXPECT_TRUE(editor.y0 >= list.y0 - 4 && editor.y1 <= list.y1 + 4) << c.what;
    }
}

TEST(SidebarScroll, HiddenRowsCostNoText)
{
    // The same visible rows drawn from a short and from a very long list
    // must look up the same texts: rows out of view are never measured.
    auto lookups = [](int count, double scroll) {
        testing::SidebarScene scene;
        make_long_list(scene, count);
        scene.win.sidebar_scroll = scroll;
        scene.draw(); // shapes what is visible once
        auto before = scene.text.cache_stats();
        scene.draw();
        auto after = scene.text.cache_stats();
        return (after.hits + after.misses) - (before.hits + before.misses);
    };
    EXPECT_EQ(lookups(40, 0), lookups(4000, 0));
    EXPECT_EQ(lookups(40, 300), lookups(4000, 300));
}

TEST(SidebarSwipe, TheSwipedRowSlidesLeftOverTheDeleteAction)
{
    testing::SidebarScene scene;
    scene.channels = { channel("c_a", "ws", 0, {}, 5), channel("c_b", "ws", 1) };
    scene.draw();
    auto const* slot = scene.region(HitKind::Channel, "c_a");
    ASSERT_NE(slot, nullptr);
    ui::Rect row = slot->rect;
    auto const& c = scene.theme.colors;
    auto danger = c.danger.scaled_alpha(0.9f).over(c.panel);
    // Beside the unread badge's number, inside its pill, and in the strip a
    // 60-px swipe uncovers, clear of the bin glyph at the strip's centre.
    int y = int(row.center().y);
    int badge_x = int(row.x1 - 11);
    auto pixel = [&](int x) { return scene.surface->pixel(x, y); };
    ASSERT_TRUE(testing::near_color(pixel(badge_x), c.accent));

    struct Case {
        char const* what;
        bool active;
        std::string channel;
        double current_x; // the drag started at x = 300
    };
    Case const still[] = {
        { "no swipe", false, "c_a", 240 },
        { "another row's swipe", true, "c_b", 240 },
        { "a drag to the right", true, "c_a", 360 },
        { "a drag within a pixel", true, "c_a", 299.5 },
    };
    for (auto const& k : still) {
        scene.win.swipe = { k.active, 0, k.channel, { 300, row.center().y }, { k.current_x, row.center().y } };
        scene.draw();
        EXPECT_TRUE(testing::near_color(pixel(badge_x), c.accent)) << k.what;
        EXPECT_FALSE(testing::near_color(pixel(int(row.x1) - 50), danger)) << k.what;
    }

    scene.win.swipe = { true, 0, "c_a", { 300, row.center().y }, { 240, row.center().y } };
    scene.draw();
    EXPECT_TRUE(testing::near_color(pixel(badge_x - 60), c.accent)); // the row moved with the pointer
    EXPECT_TRUE(testing::near_color(pixel(badge_x), danger));
    EXPECT_TRUE(testing::near_color(pixel(int(row.x1) - 56), danger));
    EXPECT_FALSE(testing::near_color(pixel(int(row.x1) - 64), danger)); // left of the strip: the row
    // The row keeps its slot for input.
    ASSERT_NE(scene.region(HitKind::Channel, "c_a"), nullptr);
    EXPECT_EQ(scene.region(HitKind::Channel, "c_a")->rect, row);
}
} // namespace
} // namespace chat_ui
