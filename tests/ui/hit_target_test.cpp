/*
 * Checks that hit_test searches overlapping regions from the last registered to the first, and
 * pins the names and debug text of hit kinds.
 */
#include "src/ui/hit_target.h"

#include <gtest/gtest.h>

namespace chat_ui {
namespace {

TEST(HitTarget, LastRegisteredWins)
{
    std::vector<HitRegion> regions { { { 0, 0, 100, 100 }, { HitKind::MessageMenu, "m1" } },
        { { 0, 0, 1000, 1000 }, { HitKind::Dismiss } }, { { 10, 10, 50, 50 }, { HitKind::EmojiChoice, "👍" } } };
    EXPECT_EQ(hit_test(regions, { 20, 20 })->kind, HitKind::EmojiChoice);
    // This point is inside the first two regions; Dismiss was registered later and covers the
    // menu.
    EXPECT_EQ(hit_test(regions, { 60, 60 })->kind, HitKind::Dismiss);
    EXPECT_FALSE(hit_test(regions, { 1000, 5 })); // edges are half-open
    EXPECT_EQ(debug_text({ HitKind::Reaction, "m1", "🎉" }), "Reaction m1 🎉");
    EXPECT_EQ(hit_kind_name(HitKind::Dismiss), "Dismiss");
    EXPECT_EQ(static_cast<int>(HitKind::Dismiss), 36);
}

} // namespace
} // namespace chat_ui
