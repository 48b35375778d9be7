#include "tests/ui/sidebar_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

} // namespace
} // namespace chat_ui
