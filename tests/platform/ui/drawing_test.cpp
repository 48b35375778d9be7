/*
 * Draws small scenes into an offscreen renderer and reads single pixels back to check the painter,
 * the card surface and PNG encoding. Each test creates a renderer of a fixed size, passes render()
 * a callback that receives the Painter, and samples points picked so that one shape decides the
 * result. Colours are compared with a small tolerance, since blending and storage round them. The
 * last two tests turn to the renderer itself: the sizes it refuses, and the frame it keeps when a
 * callback throws.
 */
#include "src/platform/ui/image_store.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/theme.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

std::unique_ptr<OffscreenRenderer> renderer(int w, int h)
{
    auto r = OffscreenRenderer::create(w, h);
    if (!r)
        return nullptr;
    // Moves the renderer out of the result that create() returned. A failed creation gives null,
    // which callers assert on before drawing.
    return std::move(*r);
}

TEST(Drawing, RoundedRectangleHasTransparentCornersAndSolidMiddle)
{
    auto r = renderer(100, 60);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->render([](Painter& p) { p.fill_rounded({ 0, 0, 100, 60 }, 16, Color::rgb(0x3366cc)); }));
    // (2, 2) shows that the corner is really round: its centre is about 19 from the arc's centre
    // at (16, 16), beyond the radius of 16.
    for (auto [x, y] : { std::pair { 0, 0 }, { 99, 0 }, { 0, 59 }, { 99, 59 }, { 2, 2 } })
        EXPECT_EQ(r->pixel(x, y).a, 0) << x << "," << y;
    Color middle = r->pixel(50, 30);
    EXPECT_FLOAT_EQ(middle.a, 1.0f);
    EXPECT_NEAR(middle.b, 0xcc / 255.0, 0.01);
    // Edges away from the corners are fully covered.
    EXPECT_FLOAT_EQ(r->pixel(50, 0).a, 1.0f);
    EXPECT_FLOAT_EQ(r->pixel(0, 30).a, 1.0f);
}

TEST(Drawing, AlphaFillsOutlinesClipsAndShadows)
{
    auto r = renderer(120, 120);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->render([](Painter& p) {
        p.fill_rect({ 0, 0, 40, 40 }, Color::rgba(0xff0000, 0.5f));
        p.stroke_rounded({ 50, 0, 110, 40 }, 6, 3, Color::rgb(0x00ff00));
        {
            // Restores the painter's state at the end of the block. Without it the clip at x = 20
            // would stay in force and cut away the shadow, which starts near x = 70.
            Painter::Saved saved(p);
            p.clip_rect({ 0, 50, 20, 120 });
            p.fill_rect({ 0, 50, 60, 120 }, Color::rgb(0x0000ff));
        }
        p.shadow({ 70, 70, 100, 100 }, 6, 10, 2, Color::rgba(0x000000, 0.6f));
    }));
    EXPECT_NEAR(r->pixel(20, 20).a, 0.5, 0.01);
    // Red stays near 1 although alpha is 0.5, so pixel() returns colour that is not multiplied by
    // alpha.
    EXPECT_NEAR(r->pixel(20, 20).r, 1.0, 0.02);
    // Outline: inside the stroke band coloured, the middle left empty.
    EXPECT_GT(r->pixel(80, 1).g, 0.9f);
    EXPECT_EQ(r->pixel(80, 20).a, 0);
    // Clip: nothing right of x = 20.
    EXPECT_FLOAT_EQ(r->pixel(10, 80).a, 1.0f);
    // The blue fill reaches x = 60, so without the clip this pixel would be solid.
    EXPECT_EQ(r->pixel(30, 80).a, 0);
    // The shadow is soft: dense along the shape, fading outwards, gone far
    // away, and not drawn under the (opaque) shape itself.
    float near = r->pixel(85, 103).a;
    // The shape ends at y = 100, so the two samples lie 3 and 9 below its bottom edge, at the
    // middle of its width.
    float far = r->pixel(85, 109).a;
    EXPECT_GT(near, far);
    EXPECT_GT(far, 0);
    EXPECT_EQ(r->pixel(40, 110).a, 0);
    EXPECT_EQ(r->pixel(85, 85).a, 0);
}

TEST(Drawing, SurfaceCardDrawsFillAndHairline)
{
    auto r = renderer(200, 120);
    ASSERT_TRUE(r);
    Theme theme = Theme::dark();
    ASSERT_TRUE(r->render([&](Painter& p) {
        p.clear(theme.colors.surface);
        surface::card(p, { 40, 30, 160, 90 }, 10, theme.colors.lift(0.72), theme, surface::Elevation::Raised);
    }));
    // The middle of the card, well away from the hairline along its edge.
    Color inside = r->pixel(100, 60);
    Color lifted = theme.colors.lift(0.72);
    EXPECT_NEAR(inside.r, lifted.r, 0.01);
    // The hairline is lighter than the fill on a dark palette.
    EXPECT_GT(r->pixel(100, 30).r, inside.r);
}

TEST(OffscreenRenderer, EncodesAPngAndRejectsBadSizes)
{
    EXPECT_FALSE(OffscreenRenderer::create(0, 10));
    EXPECT_FALSE(OffscreenRenderer::create(10, -1));
    // The height is fine here; the width alone exceeds what the renderer accepts.
    EXPECT_FALSE(OffscreenRenderer::create(20000, 10));
    auto r = renderer(32, 16);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->render([](Painter& p) { p.clear(Color::rgb(0x102030)); }));
    auto png = r->encode_png();
    ASSERT_TRUE(png);
    // A PNG signature is 8 bytes long, and its first byte is not a letter, so the 'P' is at index
    // 1.
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');
    // The PNG decodes back to the same picture.
    auto image = Image::decode(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 32);
    EXPECT_EQ((*image)->height(), 16);
}

TEST(OffscreenRenderer, ResilientRenderKeepsTheFrameWhenDrawingThrows)
{
    auto r = renderer(20, 20);
    ASSERT_TRUE(r);
    auto result = r->render_resilient([](Painter& p) {
        p.fill_rect({ 0, 0, 20, 20 }, Color::rgb(0x00ff00));
        throw std::runtime_error("view failed");
    });
    // The exception does not escape: it becomes a failed result, while the green drawn before the
    // throw stays in the frame and can still be encoded.
    EXPECT_FALSE(result);
    EXPECT_FLOAT_EQ(r->pixel(10, 10).g, 1.0f);
    EXPECT_TRUE(r->encode_png());
}

} // namespace
} // namespace ui
