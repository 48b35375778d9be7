/*
 * Tests the inbox at two levels: the grouping of channels by workspace as plain data, then the
 * sidebar drawn from it. The grouping test flattens the result into names and ids so that whole
 * listings can be compared. The view tests fill a SidebarScene, open the inbox, draw once, and
 * then read back the hit regions, the list geometry and the pixels, so everything has to be set
 * before draw().
 */
#include "src/ui/inbox_view.h"
#include "tests/ui/sidebar_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace chat_ui {
namespace {

using testing::channel;
using ::testing::ElementsAre;
using testing::workspace;

document::Channel voice(std::string id, std::string ws)
{
    auto c = channel(std::move(id), std::move(ws), 0);
    c.kind = document::ChannelKind::Voice;
    return c;
}

document::Channel archived(std::string id, std::string ws)
{
    // The kind stays as channel() made it, so only the archived flag can be the reason for leaving
    // this one out.
    auto c = channel(std::move(id), std::move(ws), 0);
    c.archived = true;
    return c;
}

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The groups hold pointers to workspaces and channels, so the data they were made from must still
// be alive here. Copying out the names and ids makes the result comparable with ==.
Listing listing(std::vector<InboxGroup> const& groups)
{
    Listing out;
    for (auto const& group : groups) {
        auto& [name, ids] = out.emplace_back(group.workspace->name, std::vector<std::string> {});
        for (auto const* c : group.channels)
            ids.push_back(c->id);
    }
    return out;
}

TEST(InboxGroups, ListsEachWorkspacesTextChannelsMostUnreadFirst)
{
    struct Case {
        char const* what;
        std::vector<document::Workspace> workspaces;
        std::vector<document::Channel> channels;
        Listing expected;
    };
    // In the second case `busy` leads with 9 unread. `some` and `some_unplaced` tie at 2, and the
    // order of -1, read as unsigned, is the largest value there is, so the unplaced channel comes
    // after order 0. The two quiet ones follow by order, 0 before 1.
    Case const cases[] = {
        { "a workspace with nothing left to list has no header",
            { workspace("w_a", "Alpha"), workspace("w_b", "Beta") },
            { voice("a_voice", "w_a"), archived("a_old", "w_a"), channel("b_one", "w_b", 0) },
            { { "Beta", { "b_one" } } } },
        { "most unread first, then by order read as unsigned", { workspace("w", "W") },
            { channel("quiet_late", "w", 1), channel("busy", "w", 5, {}, 9), channel("some", "w", 0, {}, 2),
                channel("some_unplaced", "w", -1, {}, 2), channel("quiet_first", "w", 0) },
            { { "W", { "busy", "some", "some_unplaced", "quiet_first", "quiet_late" } } } },
        { "voice and archived channels are skipped", { workspace("w", "W") },
            { channel("t2", "w", 2), voice("v", "w"), archived("gone", "w"), channel("t1", "w", 1) },
            { { "W", { "t1", "t2" } } } },
        { "workspaces by name; channels of unknown workspaces left out",
            { workspace("w1", "Zeta"), workspace("w2", "Alpha"), workspace("w3", "Mid") },
            { channel("z", "w1", 0), channel("a", "w2", 0), channel("m", "w3", 0), channel("lost", "w_gone", 0) },
            { { "Alpha", { "a" } }, { "Mid", { "m" } }, { "Zeta", { "z" } } } },
    };
    for (auto const& c : cases) {
        ViewData data;
        data.workspaces = c.workspaces;
        data.channels = c.channels;
        EXPECT_EQ(listing(inbox_groups(data)), c.expected) << c.what;
    }
}

TEST(InboxView, ReplacesTheChannelListWithEveryWorkspacesRows)
{
    testing::SidebarScene scene;
    scene.workspaces = { workspace("ws", "Home"), workspace("ws_b", "Acme") };
    scene.categories = { testing::category("cat", "ws", 0) };
    scene.channels = { channel("c_home", "ws", 0, "cat"), channel("c_home_hot", "ws", 1, {}, 4),
        channel("c_acme", "ws_b", 0) };
    scene.view.inbox_open = true;
    scene.view.current_channel = "c_home";
    scene.draw();

    // The inbox has no use for categories, so neither their toggles nor the button that adds one
    // may leave a clickable region behind.
    EXPECT_TRUE(scene.ids(HitKind::CategoryToggle).empty());
    EXPECT_TRUE(scene.ids(HitKind::AddCategory).empty());
    EXPECT_THAT(scene.ids(HitKind::Inbox), ElementsAre(""));
    // Acme sorts before Home by name although it was added second; within Home the channel with 4
    // unread precedes the one with none.
    EXPECT_THAT(scene.ids(HitKind::Channel), ElementsAre("c_acme", "c_home_hot", "c_home"));

    // Headers and rows stacked from y = 68 in the sidebar column (68..316),
    // rows inset by 8 px.
    double header = std::max(scene.text.line_height(10) + 2 * scene.theme.s1, 22.0);
    double row = std::max(scene.text.line_height(13.5) + 2 * scene.theme.s2, 36.0);
    EXPECT_EQ(scene.win.sidebar_list_rect.y0, 68);
    EXPECT_EQ(scene.win.sidebar_list_rect.x0, rail_width);
    EXPECT_EQ(scene.win.sidebar_content_height, 2 * header + 3 * row);
    auto acme = scene.region(HitKind::Channel, "c_acme")->rect;
    EXPECT_EQ(acme, (ui::Rect { rail_width + 8, 68 + header, rail_width + sidebar_width - 8, 68 + header + row }));
    // Above c_home lie both headers and two rows, those of c_acme and c_home_hot.
    EXPECT_EQ(scene.region(HitKind::Channel, "c_home")->rect.y0, 68 + 2 * header + 2 * row);

    // The open channel has the accent tint and bar; the others lie on the
    // panel.
    auto const& c = scene.theme.colors;
    auto home = scene.region(HitKind::Channel, "c_home")->rect;
    // Samples 3 px below the row's top edge, near the border, to read the row's background.
    auto pixel = [&](ui::Rect r, double dx) { return scene.surface->pixel(int(r.x0 + dx), int(r.y0 + 3)); };
    EXPECT_TRUE(testing::near_color(pixel(home, 120), c.accent.with_alpha(0.16f).over(c.panel)));
    // The bar runs along the row's left edge, so it is sampled 2 px in, at half the row's height.
    EXPECT_TRUE(testing::near_color(scene.surface->pixel(int(home.x0 + 2), int(home.center().y)), c.accent));
    EXPECT_TRUE(testing::near_color(pixel(acme, 120), c.panel));
}

TEST(InboxView, ScrollsLikeTheChannelList)
{
    testing::SidebarScene scene;
    scene.height = 500;
    // Starting at 1000 keeps the ids equally long, and the last of the 120 is c_1119.
    for (int i = 0; i < 120; ++i)
        scene.channels.push_back(channel("c_" + std::to_string(1000 + i), "ws", i));
    scene.view.inbox_open = true;
    // Far beyond the end on purpose: drawing must bring it back to the content height less the
    // list's height, which puts the last row at the bottom.
    scene.win.sidebar_scroll = 1e9;
    scene.draw();

    auto list = scene.win.sidebar_list_rect;
    EXPECT_DOUBLE_EQ(scene.win.sidebar_scroll, scene.win.sidebar_content_height - list.height());
    auto rows = scene.ids(HitKind::Channel);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "c_1119");
    // Only rows in view get a region. At 36 px or more each, fewer than 15 fit into 500 px, well
    // short of the 120 channels.
    EXPECT_LT(rows.size(), 20u);
    for (auto const& id : rows) {
        auto r = scene.region(HitKind::Channel, id)->rect;
        // Overlap is enough, since a row cut off by the list's edge is still drawn and clickable.
        EXPECT_TRUE(r.y1 > list.y0 && r.y0 < list.y1) << id;
    }
}

} // namespace
} // namespace chat_ui
