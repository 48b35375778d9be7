/*
 * Checks the UI's small building blocks one at a time, from text formatting and colour contrast to
 * tooltips, painting and layout. The tests share no fixture: each builds the objects it needs.
 * Pure functions are compared with tables or known values. Code that depends on time takes the
 * instant as an argument, so the tests step forward from a made-up t0 instead of sleeping. The
 * button test paints offscreen and compares pixels, and the layout test compares rectangles with
 * numbers worked out by hand.
 */
#include "src/platform/ui/a11y.h"
#include "src/platform/ui/avatar.h"
#include "src/platform/ui/button.h"
#include "src/platform/ui/format.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/permission_context.h"
#include "src/platform/ui/presence.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/platform/ui/tooltip_host.h"
#include "src/platform/ui/transition.h"
#include "src/platform/ui/widget_layout.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace std::chrono_literals;

TEST(Format, Bytes)
{
    // Scaled values under ten show one decimal here, larger ones none: 132480 / 1024 = 129.375
    // gives 129 KB. 1048575 is a hair under 1024 KB, so rounding has to carry into the next unit
    // and give 1.0 MB. For UINT64_MAX, 2^64 / 2^50 = 16384 PB.
    std::vector<std::pair<std::uint64_t, std::string>> cases = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1024, "1.0 KB" },
        { 84992, "83 KB" },
        { 132480, "129 KB" },
        { 1048575, "1.0 MB" },
        { 1258291, "1.2 MB" },
        { 33554432, "32 MB" },
        { 3ull << 30, "3.0 GB" },
        { UINT64_MAX, "16384 PB" },
    };
    for (auto const& [count, text] : cases)
        EXPECT_EQ(format::bytes(count), text) << count;
}

TEST(A11y, ContrastAndLuminance)
{
    EXPECT_NEAR(a11y::relative_luminance(Color::rgb(0xffffff)), 1.0, 1e-9);
    EXPECT_NEAR(a11y::relative_luminance(Color::rgb(0x000000)), 0.0, 1e-9);
    // (1.0 + 0.05) / (0.0 + 0.05) = 21, the largest ratio two colours can have.
    EXPECT_NEAR(a11y::contrast_ratio(Color::rgb(0xffffff), Color::rgb(0x000000)), 21.0, 1e-6);
    EXPECT_NEAR(a11y::contrast_ratio(Color::rgb(0x777777), Color::rgb(0xffffff)), 4.48, 0.01);
    EXPECT_DOUBLE_EQ(a11y::contrast_ratio(Color::rgb(0x123456), Color::rgb(0x123456)), 1.0);
}

TEST(Theme, PalettesAreReadable)
{
    for (Theme const& theme : { Theme::dark(), Theme::light() }) {
        Colors const& c = theme.colors;
        // A lifted surface counts as a background too, so a change to the lift or to a text colour
        // must keep these ratios in both themes.
        for (Color bg : { c.surface, c.panel, c.input, c.lift(0.72) }) {
            EXPECT_GE(a11y::contrast_ratio(c.text_primary, bg), 7.0);
            EXPECT_GE(a11y::contrast_ratio(c.text_secondary, bg), 4.5);
        }
        EXPECT_GE(a11y::contrast_ratio(theme.on_surface(c.accent), c.accent), 4.5);
        EXPECT_GE(a11y::contrast_ratio(theme.on_surface(c.danger), c.danger), 3.0);
        // Lifting moves away from the surface, more with a larger amount.
        double l0 = a11y::contrast_ratio(c.surface, c.lift(0.35));
        double l1 = a11y::contrast_ratio(c.surface, c.lift(0.72));
        EXPECT_GT(l0, 1.0);
        EXPECT_GT(l1, l0);
        EXPECT_NE(Colors::hairline_on(c.panel), c.panel);
        EXPECT_LT(theme.s1, theme.s2);
        EXPECT_LT(theme.s4, theme.s5);
    }
}

TEST(Presence, UserColourIsStableAndPeersOverride)
{
    EXPECT_EQ(presence::user_color("u_ada"), presence::user_color("u_ada"));
    // FNV-1a of "a" is 0xe40c292c; modulo 8 that is 4.
    EXPECT_EQ(presence::color_index_for("a"), 4u);
    PresenceCtx empty = PresenceCtx::empty();
    EXPECT_FALSE(empty.self_name());
    EXPECT_EQ(empty.color_for("u_x"), presence::user_color("u_x"));
    // Bob brings a colour of his own; Eve has none, so her lookup must fall back to the one
    // derived from her id.
    PresenceCtx ctx("u_me", "Ada", { { "u_bob", "Bob", Color::rgb(0x123456) }, { "u_eve", "Eve", std::nullopt } });
    EXPECT_EQ(ctx.self_name(), "Ada");
    EXPECT_EQ(ctx.color_for("u_bob"), Color::rgb(0x123456));
    EXPECT_EQ(ctx.color_for("u_eve"), presence::user_color("u_eve"));
}

TEST(PermissionContext, ChecksCapabilities)
{
    EXPECT_TRUE(PermissionContext::permissive().check(Capability::Write));
    EXPECT_FALSE(PermissionContext::restrictive().check(Capability::Read));
    auto read_only = PermissionContext::restrictive().granting(Capability::Read);
    EXPECT_TRUE(read_only.check(Capability::Read));
    EXPECT_FALSE(read_only.check(Capability::Write));
    EXPECT_FALSE(PermissionContext::permissive().revoking(Capability::Call).check(Capability::Call));
}

TEST(Avatar, Initials)
{
    // Several words give the initials of the first and last, a single word its first two letters.
    // Letters are whole UTF-8 characters, upper-cased, so é becomes É. A hyphen does not split a
    // word, a leading @ is skipped, and blank or malformed text gives an empty string.
    std::vector<std::pair<std::string, std::string>> cases = {
        { "Ada Lovelace", "AL" },
        { "ada byron lovelace", "AL" },
        { "You", "YO" },
        { "x", "X" },
        { "  ", "" },
        { "", "" },
        { "émile zola", "ÉZ" },
        { "Łukasz", "ŁU" },
        { "@ada", "AD" },
        { "ops-bot 2", "O2" },
        { "\xff\xfe", "" },
    };
    for (auto const& [name, initials] : cases)
        EXPECT_EQ(Avatar::initials_for_name(name), initials) << name;
}

TEST(Transition, EasesTowardsItsTargetAndStops)
{
    Instant t0 {};
    // The duration is in seconds: 50 ms and 150 ms fall inside the run, 250 ms past its end.
    Transition transition(0.2);
    EXPECT_FALSE(transition.is_animating(t0));
    transition.set_target(1.0, t0);
    EXPECT_TRUE(transition.is_animating(t0 + 50ms));
    double early = transition.value(t0 + 50ms);
    double later = transition.value(t0 + 150ms);
    EXPECT_GT(early, 0.0);
    EXPECT_GT(later, early);
    EXPECT_LT(later, 1.0);
    EXPECT_FALSE(transition.is_animating(t0 + 250ms));
    EXPECT_DOUBLE_EQ(transition.value(t0 + 250ms), 1.0);
    transition.snap_to(0.75);
    EXPECT_FALSE(transition.is_animating(t0 + 260ms));
    EXPECT_DOUBLE_EQ(transition.value(t0 + 260ms), 0.75);
    transition.set_target(7, t0); // clamped
    EXPECT_DOUBLE_EQ(transition.target(), 1.0);
}

TEST(TooltipHost, ShowsAfterTheDelayAndHidesWhenThePointerLeaves)
{
    Instant t0 {};
    TooltipHost host(500ms);
    TooltipRequest send { { 10, 10, 40, 40 }, "Send message" };
    // The results tell whether the picture changed: starting the wait gives false, while the tick
    // past 500 ms that shows the tooltip and the pointer leaving it give true.
    EXPECT_FALSE(host.on_pointer(send, t0));
    EXPECT_TRUE(host.is_pending());
    EXPECT_FALSE(host.tick(t0 + 200ms));
    EXPECT_TRUE(host.tick(t0 + 600ms));
    EXPECT_TRUE(host.is_shown());
    EXPECT_FALSE(host.is_pending());
    // Same element: still shown, nothing to redraw.
    EXPECT_FALSE(host.on_pointer(send, t0 + 700ms));
    EXPECT_TRUE(host.on_pointer(std::nullopt, t0 + 800ms));
    EXPECT_FALSE(host.is_shown());
    EXPECT_FALSE(host.is_pending());
    // An empty text is no tooltip.
    host.on_pointer(TooltipRequest { { 0, 0, 1, 1 }, "" }, t0);
    EXPECT_FALSE(host.is_pending());
}

TEST(Button, PrimaryAndDisabledStylesDiffer)
{
    TextRenderer text;
    Theme theme = Theme::dark();
    auto r = OffscreenRenderer::create(200, 50);
    ASSERT_TRUE(r);
    Button send { "➤", 16, 9, ButtonStyle::Primary };
    Button idle { "➤", 16, 9, ButtonStyle::Disabled };
    Button cancel { "Cancel", 13, 8, ButtonStyle::Secondary };
    ASSERT_TRUE((*r)->render([&](Painter& p) {
        send.paint(p, text, theme, { 0, 0, 44, 36 });
        idle.paint(p, text, theme, { 50, 0, 94, 36 });
        cancel.paint(p, text, theme, { 100, 0, 190, 36 });
    }));
    // x = 3 lies near the left edge, clear of the centred glyph, so this reads plain fill. x = 53
    // is the same spot in the disabled button, which starts at 50.
    Color primary = (*r)->pixel(3, 18);
    EXPECT_NEAR(primary.b, theme.colors.accent.b, 0.02);
    EXPECT_NE((*r)->pixel(53, 18), primary);
    // The send glyph is drawn in the middle of the primary button.
    EXPECT_NE((*r)->pixel(22, 18), primary);
}

TEST(WidgetLayout, PlacesAbsoluteAndStackedChildren)
{
    widget::LayoutNode root { "root", {}, {} };
    root.style.padding = { 10, 20, 10, 0 };
    widget::LayoutNode video { "video", {}, {} };
    video.style.position = widget::Position::Absolute;
    video.style.left = widget::Dimension::percent(50.5);
    video.style.top = widget::Dimension::percent(30);
    video.style.width = widget::Dimension::percent(25);
    video.style.height = widget::Dimension::percent(23);
    widget::LayoutNode header { "header", {}, {} };
    header.style.height = widget::Dimension::px(60);
    widget::LayoutNode body { "body", {}, {} };
    root.children = { video, header, body };

    auto laid = widget::layout::compute_widget_layout(root, { 1020, 820 });
    ASSERT_TRUE(laid);
    // Padding runs left, top, right, bottom: 1020 - 10 - 10 = 1000 wide and 820 - 20 = 800 high.
    Rect content = laid->root().content_rect();
    EXPECT_EQ(content, (Rect { 10, 20, 1010, 820 }));
    auto const* v = laid->find("video");
    ASSERT_NE(v, nullptr);
    // Percentages are taken of the content box and offsets start at its corner: 10 + 505 = 515
    // across, 800 * 0.23 = 184 high.
    EXPECT_DOUBLE_EQ(v->location.x, 10 + 1000 * 0.505);
    EXPECT_DOUBLE_EQ(v->size.height, 800 * 0.23);
    // The absolute video takes no room in the stack, so body starts below the header at 20 + 60 =
    // 80 and, having no height set, fills the remaining 820 - 80 = 740.
    EXPECT_DOUBLE_EQ(laid->find("body")->location.y, 80);
    EXPECT_DOUBLE_EQ(laid->find("body")->size.height, 740);

    // A NaN height must fail the whole layout instead of producing rectangles with NaN in them.
    header.style.height = widget::Dimension::px(NAN);
    root.children = { header };
    EXPECT_FALSE(widget::layout::compute_widget_layout(root, { 100, 100 }));
}

} // namespace
} // namespace ui
