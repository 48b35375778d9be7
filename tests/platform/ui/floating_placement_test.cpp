/*
 * Checks where a floating panel sits as it is laid out, dragged, sent to the desktop and brought
 * back, calling FloatingPlacement directly with made-up coordinates and times, so no window opens.
 * The tests start from a laid-out panel, feed it pointer positions or desktop rectangles, then
 * read back rect(), mode() and presentation_transform(). rect() is where the panel belongs; during
 * a hand-off the transform maps it to where it is drawn. Order matters: a drag runs from
 * begin_drag to end_drag, and the first time query after a hand-off begins sets its clock.
 */
#include "src/platform/ui/floating_placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace ui {

// gtest finds PrintTo by argument-dependent lookup, so it has to stand in ui beside Rect; inside
// the unnamed namespace below it would not be found.
static void PrintTo(Rect const& r, std::ostream* os)
{
    *os << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}

namespace {

using namespace std::chrono_literals;

// A window with a sidebar on the left (x < 200) and a composer at the bottom
// (y > 700); the panel may sit over the rest.
constexpr Rect window { 0, 0, 1000, 800 };
constexpr Rect content { 200, 0, 1000, 700 };
constexpr Size panel { 300, 200 };
// Bottom-right of the content, 12 from its edges.
constexpr Rect home { 688, 488, 988, 688 };

// An hour past the clock's zero: a hand-off timed from a default Instant would already be over
// here instead of just starting.
Instant const t0 = Instant {} + 1h;

// Leaves the chrome unset. The expected rectangles rely on the defaults matching a shadow and a
// margin of 12, which put the panel at home.
FloatingPlacement laid_out()
{
    FloatingPlacement f;
    f.set_layout(window, content, panel);
    return f;
}

// The middle of the panel's width, 15 below its top: (838, 503) for home. Pointer positions are
// written as offsets from here, so a held panel should be at home shifted by the same offset.
Point grip(Rect r)
{
    return { r.center().x, r.y0 + 15 };
}

Point plus(Point p, Point d)
{
    return { p.x + d.x, p.y + d.y };
}

// Moves each edge in a straight line from a to b, which is the path a hand-off should take: with t
// = 0.875, a left edge going from 1100 to 688 is at 739.5.
Rect mix(Rect a, Rect b, double t)
{
    auto m = [t](double x, double y) { return x + (y - x) * t; };
    return { m(a.x0, b.x0), m(a.y0, b.y0), m(a.x1, b.x1), m(a.y1, b.y1) };
}

// For rectangles that went through a scale or a fraction, where rounding may leave the last digits
// off; the others are compared exactly.
void expect_near(Rect a, Rect b)
{
    EXPECT_NEAR(a.x0, b.x0, 1e-9);
    EXPECT_NEAR(a.y0, b.y0, 1e-9);
    EXPECT_NEAR(a.x1, b.x1, 1e-9);
    EXPECT_NEAR(a.y1, b.y1, 1e-9);
}

// The panel is placed from the bottom-right and the top-left limit wins when it does not fit: in a
// content 200 wide the left edge stays at 200 + 12 = 212 and the 300-wide panel runs out on the
// right.
TEST(FloatingPlacement, StartsBottomRightInsideTheContent)
{
    struct Case {
        char const* name;
        Rect content;
        double margin;
        Rect expected;
    };
    std::vector<Case> cases = {
        { "bottom-right, the margin from the edges", content, 12, home },
        { "no margin", content, 0, { 700, 500, 1000, 700 } },
        { "a negative margin counts as none", content, -5, { 700, 500, 1000, 700 } },
        { "wider than the content keeps its left edge", { 200, 0, 400, 700 }, 12, { 212, 488, 512, 688 } },
        { "taller than the content keeps its top", { 200, 0, 1000, 150 }, 12, { 688, 12, 988, 212 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPlacement f;
        f.set_layout(window, c.content, panel);
        // Set after the layout, so a new margin must also move a panel that already has its place.
        f.set_attached_chrome({ true, c.margin });
        EXPECT_EQ(f.rect(), c.expected);
        EXPECT_EQ(f.mode(), FloatingMode::Attached);
    }
}

// The threshold is 4 in a straight line, not per axis: (3, 3) is 4.24 away and drags, while (-2.5,
// -2.5) is 3.54 away and does not.
TEST(FloatingPlacement, APressMovesNothingUntilThePointerPassesTheThreshold)
{
    struct Case {
        Point move;
        bool drags;
    };
    std::vector<Case> cases = {
        { { 3, 0 }, false },
        { { 0, -3.9 }, false },
        { { -2.5, -2.5 }, false },
        { { 4, 0 }, true },
        { { 3, 3 }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move.x << ", " << c.move.y);
        FloatingPlacement f = laid_out();
        f.begin_drag(grip(home));
        EXPECT_TRUE(f.drag_active());
        // The result tells whether this move detached the panel, not whether it moved, so it is
        // false even for the moves that drag.
        EXPECT_FALSE(f.update_drag(plus(grip(home), c.move)));
        EXPECT_EQ(f.rect(), c.drags ? home.translated(c.move.x, c.move.y) : home);
    }

    // Once past the threshold, small moves count too.
    FloatingPlacement f = laid_out();
    f.begin_drag(grip(home));
    f.update_drag(plus(grip(home), { -10, 0 }));
    f.update_drag(plus(grip(home), { -1, 0 }));
    EXPECT_EQ(f.rect(), home.translated(-1, 0));

    // A click leaves the panel in place and ends the drag.
    f = laid_out();
    f.begin_drag(grip(home));
    f.end_drag(plus(grip(home), { 1, 1 }));
    EXPECT_FALSE(f.drag_active());
    EXPECT_EQ(f.rect(), home);

    // A release far from the press drags even when no move came between.
    f.begin_drag(grip(home));
    f.end_drag(plus(grip(home), { -100, -100 }));
    EXPECT_EQ(f.rect(), home.translated(-100, -100));
}

TEST(FloatingPlacement, TheReleaseSnapsTheAttachedPanelInsideTheContent)
{
    struct Case {
        char const* name;
        Point move;
        Point release;
        Rect placed;
    };
    std::vector<Case> cases = {
        { "inside, where it was let go", { -300, -200 }, { -300, -200 }, { 388, 288, 688, 488 } },
        { "over the sidebar, to the content's left", { -600, 0 }, { -600, 0 }, { 212, 488, 512, 688 } },
        { "over the composer, up into the content", { -100, 80 }, { -100, 80 }, { 588, 488, 888, 688 } },
        { "less than half out of the window", { 140, -300 }, { 140, -300 }, { 688, 188, 988, 388 } },
        { "a release outside that no move reported", { 10, 0 }, { 2000, 0 }, home },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPlacement f = laid_out();
        f.begin_drag(grip(home));
        // The fourth case puts 128 of the panel's 300 width past the window's right edge, under
        // half, so it stays attached and can snap back.
        EXPECT_FALSE(f.update_drag(plus(grip(home), c.move)));
        // Held by the pointer, the panel follows it freely.
        EXPECT_EQ(f.rect(), home.translated(c.move.x, c.move.y));
        // Only a move detaches. In the last case the release lies 2000 to the right, wholly
        // outside the window, and still just clamps the panel back into the content.
        f.end_drag(plus(grip(home), c.release));
        EXPECT_EQ(f.mode(), FloatingMode::Attached);
        EXPECT_FALSE(f.drag_active());
        EXPECT_EQ(f.rect(), c.placed);
    }
}

// What is kept is the gap to the nearest corner. Dropped at (638, 438), the panel is 62 from the
// right and the bottom, so a content ending at 1400 puts its left edge at 1400 - 62 - 300 = 1038.
// Dropped at (288, 88), it is nearer the top-left and does not move at all.
TEST(FloatingPlacement, ADroppedPanelKeepsItsNearestCornerWhenTheWindowResizes)
{
    struct Case {
        char const* name;
        std::optional<Point> drag;
        Rect grown;
        Rect shrunk;
    };
    Rect const big_content { 200, 0, 1400, 1000 };
    Rect const small_content { 200, 0, 600, 400 };
    std::vector<Case> cases = {
        { "never moved: bottom-right", std::nullopt, { 1088, 788, 1388, 988 }, { 288, 188, 588, 388 } },
        { "dropped near the top-left", Point { -400, -400 }, { 288, 88, 588, 288 }, { 288, 88, 588, 288 } },
        { "dropped near the bottom-right", Point { -50, -50 }, { 1038, 738, 1338, 938 }, { 238, 138, 538, 338 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPlacement f = laid_out();
        if (c.drag) {
            f.begin_drag(grip(home));
            f.end_drag(plus(grip(home), *c.drag));
        }
        f.set_layout({ 0, 0, 1400, 1100 }, big_content, panel);
        EXPECT_EQ(f.rect(), c.grown);
        // Shrinks the same placement that just grew, so the gaps must outlive a resize and not be
        // taken anew from the grown position.
        f.set_layout({ 0, 0, 600, 500 }, small_content, panel);
        EXPECT_EQ(f.rect(), c.shrunk);
    }
}

// What counts is the area outside the window. At (120, 150) the corner case has 192/300 of the
// width and 162/200 of the height inside, 52 % of the area, and stays; at (140, 170) it is 57 % by
// 71 %, about 41 %, and detaches.
TEST(FloatingPlacement, ADragDetachesOnceMoreThanHalfThePanelLeavesTheWindow)
{
    struct Case {
        char const* name;
        std::vector<Point> moves;
        // The index in moves of the one update that returns true; empty when the panel stays
        // attached.
        std::optional<std::size_t> detaching_move;
    };
    std::vector<Case> cases = {
        { "a little under half out the right stays", { { 150, 0 } }, std::nullopt },
        { "over half out the right detaches, reported once", { { 150, 0 }, { 170, 0 }, { 200, 0 } }, 1 },
        { "out the bottom", { { 0, 230 } }, 0 },
        // More than half inside along each edge, less than half in all.
        { "out a corner", { { 120, 150 }, { 140, 170 } }, 1 },
        { "over the sidebar is still in the window", { { -640, 0 } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPlacement f = laid_out();
        f.begin_drag(grip(home));
        std::optional<std::size_t> detached_at;
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            if (f.update_drag(plus(grip(home), c.moves[i]))) {
                EXPECT_FALSE(detached_at) << "reported again at move " << i;
                detached_at = i;
            }
        }
        EXPECT_EQ(detached_at, c.detaching_move);
        Point last = c.moves.back();
        // Detached or not, the panel is where the pointer holds it...
        EXPECT_EQ(f.rect(), home.translated(last.x, last.y));
        // Released 20 further right than the last move. For the first case that is 170, an offset
        // that detaches when a move reports it, yet the release leaves the panel attached.
        f.end_drag(plus(grip(home), { last.x + 20, last.y }));
        // ...and a detached one stays where it was let go.
        EXPECT_EQ(f.mode(), c.detaching_move ? FloatingMode::Detached : FloatingMode::Attached);
        // An attached panel snaps into the content on release, so its rectangle is not the
        // pointer's and is left out here.
        if (c.detaching_move) {
            EXPECT_EQ(f.rect(), home.translated(last.x + 20, last.y));
        }
    }
}

TEST(FloatingPlacement, ADetachedPanelDraggedMostlyOverTheContentComesBack)
{
    // Out and back within one drag; between "more than half out of the
    // window" and "three quarters over the content" nothing changes.
    FloatingPlacement f = laid_out();
    f.begin_drag(grip(home));
    EXPECT_TRUE(f.update_drag(plus(grip(home), { 200, 0 })));
    EXPECT_FALSE(f.update_drag(plus(grip(home), { 120, 0 }))); // 64 % over the content
    EXPECT_EQ(f.mode(), FloatingMode::Detached);
    EXPECT_FALSE(f.update_drag(plus(grip(home), { 60, 0 }))); // 84 %
    EXPECT_EQ(f.mode(), FloatingMode::Returning);
    EXPECT_EQ(f.rect(), home.translated(60, 0));
    EXPECT_TRUE(f.is_handoff_animating(t0));
    // Going out again in the same drag is a new detach: it is reported once more and drops the
    // hand-off that had begun.
    EXPECT_TRUE(f.update_drag(plus(grip(home), { 200, 0 })));
    EXPECT_EQ(f.mode(), FloatingMode::Detached);
    EXPECT_FALSE(f.is_handoff_animating(t0));

    // A surface lying over the application, picked up by its title bar
    // above the panel and moved over the content.
    f = laid_out();
    f.detach_to_desktop({ 760, 300, 1060, 500 });
    // The press is 18 above the panel's top edge, so a drag must accept a point outside the
    // rectangle and keep that offset.
    f.begin_drag({ 910, 282 });
    EXPECT_FALSE(f.update_drag({ 720, 210 }));
    EXPECT_EQ(f.mode(), FloatingMode::Returning);
    EXPECT_EQ(f.rect(), Rect(570, 228, 870, 428));
    // Adoption may arrive while the pointer still holds the panel; the release after it must find
    // the drag intact.
    f.confirm_app_adoption();
    f.end_drag({ 720, 210 });
    EXPECT_EQ(f.mode(), FloatingMode::Attached);
    EXPECT_EQ(f.rect(), Rect(570, 228, 870, 428));

    // A surface resized on the desktop comes back at the panel's own size
    // with the grabbed spot under the pointer, and the hand-off starts from
    // the surface's rectangle.
    f = laid_out();
    f.detach_to_desktop({ 700, 300, 1300, 700 });
    f.begin_drag({ 1000, 320 });
    f.update_drag({ 600, 100 });
    EXPECT_EQ(f.mode(), FloatingMode::Returning);
    // The grabbed spot is kept as a fraction of the size: (1000, 320) is half across and 20/400
    // down the surface, so on the 300 by 200 panel it is 150 and 10 from the corner, which gives
    // (600 - 150, 100 - 10).
    EXPECT_EQ(f.rect(), Rect(450, 90, 750, 290));
    // At the first frame the transform doubles the panel back to the 600 by 400 the surface had,
    // moved along with the pointer by (-400, -220).
    expect_near(f.presentation_transform(t0).apply(f.rect()), { 300, 80, 900, 480 });
    // The hand-off keeps the panel under the pointer as the drag goes on.
    f.update_drag({ 650, 100 });
    expect_near(f.presentation_transform(t0).apply(f.rect()), { 350, 80, 950, 480 });
}

TEST(FloatingPlacement, ReattachingFliesThePanelHomeOnTheInjectedClock)
{
    // A surface twice the panel's size, away to the right of the window.
    Rect const surface { 1100, 100, 1700, 500 };
    FloatingPlacement f = laid_out();
    f.detach_to_desktop(surface);
    EXPECT_EQ(f.rect(), surface);
    EXPECT_EQ(f.presentation_transform(t0).shadow_opacity, 0); // drawn by the desktop
    f.reattach_to_app();
    EXPECT_EQ(f.mode(), FloatingMode::Returning);
    EXPECT_EQ(f.rect(), home);

    // The clock starts at the first frame that asks, however late it comes.
    EXPECT_TRUE(f.is_handoff_animating(t0));
    struct Case {
        std::chrono::milliseconds at;
        double progress; // the ease-out of at / 1 s
    };
    std::vector<Case> cases = {
        { 0ms, 0 },
        { 250ms, 1 - 0.75 * 0.75 * 0.75 },
        { 500ms, 0.875 },
        { 999ms, 1 - 0.001 * 0.001 * 0.001 },
        { 1000ms, 1 },
        { 3000ms, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.at.count());
        PresentationTransform t = f.presentation_transform(t0 + c.at);
        // The ease-out is 1 - (1 - t)^3. Halfway, at 0.875, the width is 600 - 300 * 0.875 =
        // 337.5, a scale of 1.125 on the panel.
        expect_near(t.apply(f.rect()), mix(surface, home, c.progress));
        EXPECT_NEAR(t.shadow_opacity, c.progress, 1e-9);
        EXPECT_EQ(f.is_handoff_animating(t0 + c.at), c.at < 1000ms);
    }
    PresentationTransform settled = f.presentation_transform(t0 + 1s);
    // Exact on purpose: once the flight is over the transform must be the identity, with no
    // rounding left in it.
    EXPECT_EQ(settled.scale, 1);
    EXPECT_EQ(settled.dx, 0);
    EXPECT_EQ(settled.dy, 0);
}

TEST(FloatingPlacement, AdoptionAndDetachingDecideWhetherAHandOffPlays)
{
    Rect const surface { 1100, 100, 1400, 300 };
    struct Case {
        char const* name;
        std::function<void(FloatingPlacement&)> steps;
        FloatingMode mode;
        bool animating;
    };
    std::vector<Case> cases = {
        { "adopted mid-flight: attached, the flight goes on",
            [&](FloatingPlacement& f) {
                f.detach_to_desktop(surface);
                f.reattach_to_app();
                f.confirm_app_adoption();
            },
            FloatingMode::Attached, true },
        { "given back without a reattach: the hand-off starts at adoption",
            [&](FloatingPlacement& f) {
                f.detach_to_desktop(surface);
                // Adoption with no reattach_to_app before it must still begin the flight from the
                // surface's rectangle.
                f.confirm_app_adoption();
            },
            FloatingMode::Attached, true },
        { "detached again while returning: no hand-off",
            [&](FloatingPlacement& f) {
                f.detach_to_desktop(surface);
                f.reattach_to_app();
                f.detach_to_desktop(surface);
            },
            FloatingMode::Detached, false },
        { "reattaching an attached panel does nothing",
            [&](FloatingPlacement& f) {
                f.reattach_to_app();
                f.confirm_app_adoption();
            },
            FloatingMode::Attached, false },
        { "a bad rectangle does not detach",
            [&](FloatingPlacement& f) {
                // No width in the first, not a number in the second: neither may change the mode
                // or leave a hand-off behind.
                f.detach_to_desktop({ 10, 10, 10, 50 });
                f.detach_to_desktop({ std::nan(""), 0, 100, 100 });
            },
            FloatingMode::Attached, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPlacement f = laid_out();
        c.steps(f);
        EXPECT_EQ(f.mode(), c.mode);
        // Ask at t0 first, as this starts the clock. If the t0 + 1s query came first, the flight
        // would begin there and still be running.
        EXPECT_EQ(f.is_handoff_animating(t0), c.animating);
        EXPECT_EQ(f.is_handoff_animating(t0 + 1s), false);
    }
}

TEST(FloatingPlacement, APinnedHandOffHoldsOneMomentForStagedPictures)
{
    Rect const surface { 1100, 100, 1700, 500 };
    struct Case {
        double pinned_ms;
        double progress;
    };
    std::vector<Case> cases = {
        { 0, 0 },
        { 500, 0.875 },
        { 1000, 1 },
        { 5000, 1 },
        { -30, 0 },
    };
    // Pinned times are held to the length of the flight: -30 shows its start and 5000 its end.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pinned_ms);
        FloatingPlacement f = laid_out();
        // Pinned before the hand-off begins: it holds the later one too.
        f.pin_handoff_for_visual_review(c.pinned_ms);
        f.detach_to_desktop(surface);
        f.reattach_to_app();
        for (Instant now : { t0, t0 + 300ms, t0 + 1h }) {
            expect_near(f.presentation_transform(now).apply(f.rect()), mix(surface, home, c.progress));
            // A held moment does not count as animating, even at progress 0 or halfway, since
            // later times give the same picture.
            EXPECT_FALSE(f.is_handoff_animating(now));
        }
    }

    // With nothing to hand off the pin changes nothing.
    FloatingPlacement f = laid_out();
    f.pin_handoff_for_visual_review(1000);
    PresentationTransform t = f.presentation_transform(t0);
    EXPECT_EQ(t.apply(f.rect()), home);
    EXPECT_EQ(t.shadow_opacity, 1);
    EXPECT_FALSE(f.is_handoff_animating(t0));
}

TEST(FloatingPlacement, TheChromeDecidesTheAttachedShadow)
{
    FloatingPlacement f = laid_out();
    f.set_attached_chrome({ false, 12 });
    // The same query gives 1 under the default chrome, so this 0 comes from the chrome and not
    // from a hand-off.
    EXPECT_EQ(f.presentation_transform(t0).shadow_opacity, 0);
    f.detach_to_desktop({ 1100, 100, 1400, 300 });
    f.reattach_to_app();
    EXPECT_EQ(f.presentation_transform(t0 + 500ms).shadow_opacity, 0);
}

TEST(FloatingPlacement, DesktopMovesApplyOnlyWhileDetached)
{
    FloatingPlacement f = laid_out();
    f.set_desktop_rect({ 1100, 100, 1400, 300 });
    EXPECT_EQ(f.mode(), FloatingMode::Attached);
    EXPECT_EQ(f.rect(), home);

    f.detach_to_desktop({ 1100, 100, 1400, 300 });
    f.set_desktop_rect({ 1200, 150, 1600, 450 });
    EXPECT_EQ(f.rect(), Rect(1200, 150, 1600, 450));
    // A negative width, then an infinite one: both are ignored and the last good rectangle stands.
    f.set_desktop_rect({ 0, 0, -1, 10 });
    f.set_desktop_rect({ 0, 0, std::numeric_limits<double>::infinity(), 10 });
    EXPECT_EQ(f.rect(), Rect(1200, 150, 1600, 450));

    // A move reported during a drag: the drag carries on from there.
    f.begin_drag({ 1300, 160 });
    f.update_drag({ 1320, 160 });
    f.set_desktop_rect({ 1250, 150, 1650, 450 });
    f.update_drag({ 1330, 160 });
    // The drag is measured from the pointer's last position, 1320, and the reported rectangle:
    // 1250 + 10 = 1260. Counting from the press at 1300 would add the first 20 again and give
    // 1280.
    EXPECT_EQ(f.rect(), Rect(1260, 150, 1660, 450));
}

} // namespace
} // namespace ui
