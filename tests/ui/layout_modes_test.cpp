/*
 * Checks the layout arithmetic of the chat window with plain numbers, without drawing a frame. A
 * width and a scale decide the window's modes, the modes drive whether a side flap rests open or
 * closed, and the flap values then place the columns. The composer, scroll and emoji popover tests
 * cover what sits inside those columns. The flap and scroll tests are sequences: each step starts
 * from the state left by the one before, so their order matters.
 */
#include "src/ui/emoji_popover.h"
#include "src/ui/layout_modes.h"
#include "src/ui/scroll_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chat_ui {
namespace {

TEST(LayoutModes, ThresholdsUseModeWidth)
{
    struct Case {
        double width;
        double scale;
        bool narrow;
        bool compact;
    };
    // The width is divided by the scale before it is compared: 1500 at scale 2 counts as 750 and
    // is narrow, at 0.5 it counts as 3000. The limits 760 and 1040 themselves belong to the wider
    // side.
    for (auto c : { Case { 760, 1.0, false, true }, Case { 759.9, 1.0, true, true }, Case { 1040, 1.0, false, false },
             Case { 1039, 1.0, false, true }, Case { 1500, 2.0, true, true }, Case { 1500, 0.5, false, false } }) {
        auto modes = modes_for(c.width, c.scale);
        ASSERT_TRUE(modes);
        EXPECT_EQ(modes->narrow, c.narrow) << c.width << " @ " << c.scale;
        EXPECT_EQ(modes->compact, c.compact) << c.width << " @ " << c.scale;
    }
    EXPECT_FALSE(modes_for(0.5, 1.0));
}

TEST(FlapState, FirstFrameSnapsAndCrossingForgetsTheOverride)
{
    FlapState flap;
    flap.feed_mode(true);
    EXPECT_EQ(flap.value, 0.0); // narrow starts closed
    flap.override_open = true;
    flap.feed_mode(true);
    EXPECT_EQ(flap.override_open, true);
    // A change of mode drops the override, so the flap falls back to the wide default, which is
    // open.
    flap.feed_mode(false);
    EXPECT_FALSE(flap.override_open);
    EXPECT_TRUE(flap.is_open(false));
}

TEST(FlapState, StepEasesAndSettles)
{
    // The remaining distance shrinks by exp(-14 * dt), so 0.05 s gives the exponent 0.7.
    EXPECT_NEAR(flap_value_after(0, 1, 0.05), 1 - std::exp(-0.7), 1e-12);
    EXPECT_NEAR(flap_value_after(0, 1, 5), 1 - std::exp(-1.4), 1e-12); // capped at 0.1 s
    FlapState flap;
    flap.feed_mode(false);
    flap.override_open = false;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(flap.step(false, t), Motion::Moving); // first step has dt 0
    int frames = 0;
    // Exponential easing alone would not reach its target, so the step has to snap to exactly 0 at
    // the end for this loop to finish.
    while (flap.step(false, t += std::chrono::milliseconds(16)) == Motion::Moving)
        ++frames;
    EXPECT_EQ(flap.value, 0.0);
    EXPECT_LT(frames, 60);
    EXPECT_DOUBLE_EQ(ease_out_cubic(0.5), 0.875);
    EXPECT_DOUBLE_EQ(ease_out_cubic(2), 1);
}

TEST(Columns, GeometryPerMode)
{
    Columns wide { { 0, 0, 1280, 800 }, { false, false }, 1, 1, true, true, false };
    EXPECT_EQ(wide.conversation_left(), 316);
    EXPECT_EQ(wide.conversation_right(), 920);
    EXPECT_EQ(wide.header_padding(), 18);
    Columns narrow { { 0, 0, 700, 800 }, { true, true }, 0.5, 0, false, false, false };
    EXPECT_EQ(narrow.conversation_left(), 0);
    // Half open, the 316 wide flap is shifted left by half its width.
    EXPECT_EQ(narrow.left_flap_x(), -158);
    EXPECT_EQ(narrow.header_padding(), 54);
    Columns compact_thread { { 0, 0, 900, 800 }, { false, true }, 1, 1, true, true, true };
    EXPECT_EQ(compact_thread.right_flap_rect(), (ui::Rect { 0, 0, 900, 800 }));
    EXPECT_EQ(compact_thread.conversation_right(), 900);
}

TEST(ComposerRect, GrowsWithTheDraftUpToItsLimit)
{
    // The box is 57 taller than its text: 19 gives 76 and 59 gives 116. The bottom stays at 788,
    // so growth moves the top edge.
    EXPECT_EQ(composer_rect(316, 920, 800, 1, 19), (ui::Rect { 330, 712, 906, 788 }));
    EXPECT_EQ(composer_rect(316, 920, 800, 1, 59).y0, 672);
    EXPECT_EQ(composer_rect(316, 920, 800, 1, 900).y0, 588); // 200 tall at most
    EXPECT_EQ(composer_text_width(0, 50), 40);
}

TEST(ScrollModel, WheelKeepsPositionAndClamps)
{
    chat_ui::ViewState view;
    ui::Event wheel;
    wheel.kind = ui::EventKind::Wheel;
    wheel.wheel_dy = 1;
    // This first call records the content height of 1000, against which the later growth to 1100
    // is measured.
    settle_scroll(view, 1000, 400, std::nullopt);
    apply_wheel(view, wheel);
    EXPECT_EQ(view.scroll_from_bottom, 44);
    EXPECT_FALSE(view.stick_to_latest);
    // A message of 100 px arrives below: the reader stays where they were.
    EXPECT_EQ(settle_scroll(view, 1100, 400, std::nullopt), 144);
    view.scroll_from_bottom = 5000;
    EXPECT_EQ(settle_scroll(view, 1100, 400, std::nullopt), 700);
    view.scroll_from_bottom = 0.4;
    settle_scroll(view, 1100, 400, std::nullopt);
    EXPECT_TRUE(view.stick_to_latest);
    view.reveal_pending = true;
    EXPECT_EQ(settle_scroll(view, 1100, 400, 300.0), 300);
    EXPECT_FALSE(view.reveal_pending);
}

TEST(EmojiPopover, ClampsInsideTheContent)
{
    ui::Rect content { 0, 0, 1280, 800 };
    auto r = emoji_popover_rect({ 1200, 700 }, content);
    EXPECT_EQ(r.x0, 1280 - 320 - 8);
    EXPECT_DOUBLE_EQ(r.y0, 800 - 617.7142857142857 - 8);
    // Content smaller than the popover would put the right-hand limit at 300 - 320 - 8 = -28, so
    // the 8 margin at the left and top has to win.
    auto small = emoji_popover_rect({ 5, 5 }, { 0, 0, 300, 300 });
    EXPECT_EQ(small.x0, 8);
    EXPECT_EQ(small.y0, 8);
    std::size_t total = 0;
    for (auto const& s : emoji_sections())
        total += s.emoji.size();
    EXPECT_EQ(total, 54u);
}

} // namespace
} // namespace chat_ui
