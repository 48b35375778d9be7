// Where the call stage puts its tiles, and what the tiles and summaries say.

#include "src/ui/call_layout.h"
#include "src/ui/call_stage_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chat_ui {
namespace {

// Rows of the grid: the distinct tops of the tiles, in order.
std::vector<double> rows_of(std::vector<ui::Rect> const& tiles)
{
    // Each top is compared only with the last one kept, so the tiles must come row by row. Five
    // tiles in two columns have tops a, a, b, b, c and give three rows; the 0.01 tolerance absorbs
    // rounding.
    std::vector<double> tops;
    for (auto const& t : tiles) {
        if (tops.empty() || std::abs(tops.back() - t.y0) > 0.01)
            tops.push_back(t.y0);
    }
    return tops;
}

TEST(CallLayout, GridPicksColumnsThatKeepTilesNearACamerasShape)
{
    struct Case {
        ui::Rect stage;
        std::size_t count;
        std::size_t columns; // tiles in the first row
        std::size_t rows;
    };
    std::vector<Case> cases {
        { { 0, 0, 1600, 400 }, 1, 1, 1 }, // one participant on a wide stage: one full-height tile
        { { 0, 0, 900, 600 }, 2, 2, 1 }, { { 0, 0, 900, 600 }, 4, 2, 2 },
        { { 0, 0, 900, 600 }, 5, 2, 3 }, // three columns would make narrower tiles
        { { 0, 0, 400, 900 }, 3, 1, 3 }, // a tall stage stacks
        { { 0, 0, 900, 600 }, 0, 1, 1 }, // nobody listed yet: the local tile
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.stage.width()) + "x"
            + std::to_string(c.stage.height()));
        auto tiles = tile_grid(c.stage, c.count);
        // A count of zero still yields one tile, hence the minimum of 1.
        ASSERT_EQ(tiles.size(), std::max<std::size_t>(c.count, 1));
        auto rows = rows_of(tiles);
        EXPECT_EQ(rows.size(), c.rows);
        std::size_t first_row = 0;
        // Counts the tiles level with the first one, each true comparison adding 1; that is the
        // number of columns, because the first row is full.
        for (auto const& t : tiles)
            first_row += std::abs(t.y0 - tiles.front().y0) < 0.01;
        EXPECT_EQ(first_row, c.columns);
        for (auto const& t : tiles) {
            EXPECT_GT(t.width(), 0);
            EXPECT_GT(t.height(), 0);
            EXPECT_GE(t.x0, c.stage.x0 - 1e-9);
            EXPECT_LE(t.x1, c.stage.x1 + 1e-9);
            EXPECT_LE(t.y1, c.stage.y1 + 1e-9);
        }
    }
    // One participant fills the height.
    auto one = tile_grid({ 0, 0, 1600, 400 }, 1);
    EXPECT_DOUBLE_EQ(one[0].height(), 400);
}

TEST(CallLayout, ShortLastRowIsCentred)
{
    // Five tiles on this stage form two columns and three rows, so tiles[4] is alone in the last
    // row. Equal margins show that it is centred, and a margin above zero that it was not
    // stretched to the full width.
    auto tiles = tile_grid({ 0, 0, 900, 600 }, 5);
    ASSERT_EQ(tiles.size(), 5u);
    double left_margin = tiles[4].x0 - 0;
    double right_margin = 900 - tiles[4].x1;
    EXPECT_NEAR(left_margin, right_margin, 1e-9);
    EXPECT_GT(left_margin, 0);
}

TEST(CallLayout, DegenerateStagesGiveNoTilesAndAPresenterKeepsAFeaturedArea)
{
    EXPECT_TRUE(tile_grid({ 0, 0, 1, 500 }, 3).empty());
    EXPECT_TRUE(tile_grid({ 0, 0, 500, 0.5 }, 3).empty());

    // This stage is only 10 px high, so the filmstrip is dropped altogether and the featured area
    // keeps at least 1 px.
    auto low = presenter_layout({ 0, 120, 800, 130 }, 3);
    EXPECT_GE(low.featured.height(), 1);
    EXPECT_TRUE(low.tiles.empty());

    auto normal = presenter_layout({ 0, 0, 1000, 700 }, 4);
    // 24 % of 700 is 168, and with a 14 px gap above the filmstrip the featured area ends at 518.
    EXPECT_NEAR(normal.featured.y1, 700 - 168 - 14, 1e-9); // filmstrip 24 % of the height
    ASSERT_EQ(normal.tiles.size(), 4u);
    for (auto const& t : normal.tiles) {
        EXPECT_NEAR(t.height(), 168, 1e-9);
        // The limit is 1.5 * 168 = 252 px, and four tiles that wide would already need 1008 of the
        // stage's 1000.
        EXPECT_LE(t.width(), t.height() * 1.5 + 1e-9);
    }
    EXPECT_NEAR(normal.tiles.front().x0, 1000 - normal.tiles.back().x1, 1e-9);
}

TEST(CallTiles, LocalFirstThenOthersInDocumentOrder)
{
    // The local tile takes its flags from this state, not from the member list: u_me is unmuted in
    // the list below, yet its tile is expected to be muted.
    calls::CallState state;
    state.in_call = true;
    state.muted = true;
    state.sharing = false;
    std::vector<document::VoiceMember> members {
        { "u_bob", std::nullopt, true, true, false, false, false }, // talking but muted
        { "u_me", std::nullopt, true, false, false, false, false }, // the local entry is skipped
        { "u_cleo", std::nullopt, true, false, false, true, true },
    };
    std::vector<std::string> aliases;
    auto tiles = call_tiles("u_me", aliases, state, members);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0], (CallTile { "u_me", true, false, true, false, false }));
    // Muting wins over talking: the record has both set, and the tile shows only the mute.
    EXPECT_EQ(tiles[1], (CallTile { "u_bob", false, false, true, false, false }));
    EXPECT_EQ(tiles[2], (CallTile { "u_cleo", false, true, false, true, true }));
    EXPECT_EQ(presenter(tiles)->user, "u_cleo");

    std::vector<document::Person> people { { "u_cleo", "Cleo", "CL", 1 } };
    NameContext names { "u_me", aliases, people };
    EXPECT_EQ(stage_title(tiles, names), "3 in the call · Cleo is sharing a screen");
    // Cleo's record still says she is sharing, but the local user's own share takes the title.
    state.sharing = true;
    EXPECT_EQ(stage_title(call_tiles("u_me", aliases, state, members), names),
        "3 in the call · You are sharing a screen");
}

TEST(CallTiles, SummarySaysModeAndChevron)
{
    // Three people are connected peer-to-peer and four go through the relay. The flag alone does
    // not open the chevron: with 13 in the call it is true and the chevron stays closed.
    EXPECT_EQ(call_summary(3, 3, true), "▾ 3 in call · peer-to-peer");
    EXPECT_EQ(call_summary(4, 4, false), "▸ 4 in call · host relay");
    EXPECT_EQ(call_summary(13, 13, true), "▸ 13 in call · host relay");
}

} // namespace
} // namespace chat_ui
