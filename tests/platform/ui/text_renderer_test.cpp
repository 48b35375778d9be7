/*
 * Tests text from measuring to pixels. Sizes are checked against ranges and against each other
 * rather than exact numbers, which would tie the tests to one font version. Drawing goes through
 * an offscreen renderer, whose pixels are then counted by colour. The ellipsis, cache and rich
 * text tests use measure as the yardstick for what the other calls return, so a fault in measuring
 * can show up in several of them.
 */
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/rich_text_layout.h"
#include "src/platform/ui/text_metrics.h"
#include "src/platform/ui/text_renderer.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(TextRenderer, MeasuredSizesArePlausibleAndStable)
{
    TextRenderer text;
    Size hello = text.measure("Hello, world", 14);
    // Inter at 14 px: roughly 6-7 px per character, one line of ~17 px.
    EXPECT_GT(hello.width, 60);
    EXPECT_LT(hello.width, 110);
    EXPECT_GT(hello.height, 14);
    EXPECT_LT(hello.height, 24);

    // The same text measures the same every time, cached or not.
    TextRenderer other;
    // This renderer has measured nothing before, while text has already seen the string; both have
    // to agree.
    EXPECT_DOUBLE_EQ(other.measure("Hello, world", 14).width, hello.width);
    EXPECT_DOUBLE_EQ(text.measure("Hello, world", 14).width, hello.width);

    // Bolder and larger is wider; twice the size is about twice as wide.
    EXPECT_GT(text.measure_weighted("Hello, world", 14, FontWeight::Bold).width, hello.width);
    double doubled = text.measure("Hello, world", 28).width;
    EXPECT_NEAR(doubled / hello.width, 2.0, 0.1);

    // The text scale multiplies sizes.
    text.set_text_scale(2.0f);
    // Size 14 at scale 2 has to match size 28 at scale 1. The scale stays set on this renderer for
    // later calls.
    EXPECT_NEAR(text.measure("Hello, world", 14).width, doubled, 0.5);

    EXPECT_EQ(text.measure("", 14).width, 0);
}

TEST(TextRenderer, WrappingBreaksIntoLinesWithinTheWidth)
{
    TextRenderer text;
    std::string sentence = "The quick brown fox jumps over the lazy dog again and again";
    Size one_line = text.measure(sentence, 14);
    Size wrapped = text.measure_wrapped(sentence, 14, FontWeight::Normal, 120);
    // The half pixel allows for rounding in the layout.
    EXPECT_LE(wrapped.width, 120.5);
    EXPECT_GE(wrapped.height, one_line.height * 3);
}

TEST(TextRenderer, EllipsisRule)
{
    TextRenderer text;
    std::string const name = "design-review-weekly";
    double full = text.measure(name, 14).width;
    double ellipsis = text.measure("…", 14).width;

    // With no room at all the result is empty. With any positive width it is at least the
    // ellipsis, even at 1 px, where the ellipsis itself does not fit.
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, 0), "");
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, -5), "");
    // A width exactly equal to the full text counts as fitting, so nothing is cut.
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, full), name);
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, full + 50), name);
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, ellipsis + 0.5), "…");
    EXPECT_EQ(text.ellipsize(name, 14, FontWeight::Normal, 1), "…");

    for (double width : { full * 0.3, full * 0.5, full * 0.9 }) {
        std::string cut = text.ellipsize(name, 14, FontWeight::Normal, width);
        ASSERT_TRUE(cut.ends_with("…")) << cut;
        // The ellipsis is one character but three bytes, so its size is taken from the string and
        // not assumed to be 1.
        std::string prefix = cut.substr(0, cut.size() - std::string("…").size());
        EXPECT_TRUE(name.starts_with(prefix));
        EXPECT_LE(text.measure(cut, 14).width, width);
        // The longest such prefix: one more character would not fit.
        std::string longer = name.substr(0, prefix.size() + 1) + "…";
        EXPECT_GT(text.measure(longer, 14).width, width) << width;
    }

    // Whole characters only: multi-byte characters are never cut.
    std::string accented = "Ééééééééééé";
    // Each of these letters takes two bytes, so a cut at an odd byte offset would leave half a
    // letter and fail the validation below.
    std::string cut = text.ellipsize(accented, 14, FontWeight::Normal, text.measure(accented, 14).width / 2);
    EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
}

TEST(TextRenderer, UnchangedFrameDoesNotReshape)
{
    TextRenderer text;
    auto renderer = OffscreenRenderer::create(200, 100);
    ASSERT_TRUE(renderer);
    // Two draws and a measurement, the same in each frame, so that after the first frame the cache
    // can answer all of them.
    auto frame = [&] {
        text.begin_frame();
        (void)(*renderer)->render([&](Painter& p) {
            text.draw_text(p, "general", { 4, 4 }, 14, Color::rgb(0xffffff));
            text.draw_text_weighted(p, "design", { 4, 30 }, 14, FontWeight::Semibold, Color::rgb(0xffffff));
            (void)text.measure("general", 14);
        });
    };
    frame();
    // The counter keeps running across frames, so an unchanged value after two more frames means
    // that nothing was shaped again.
    auto after_first = text.cache_stats().misses;
    frame();
    frame();
    EXPECT_EQ(text.cache_stats().misses, after_first);
    EXPECT_GT(text.cache_stats().hits, 0u);
}

TEST(TextRenderer, EmojiAreDrawnInColour)
{
    TextRenderer text;
    auto renderer = OffscreenRenderer::create(80, 60);
    ASSERT_TRUE(renderer);
    // Drawn in white: a monochrome fallback glyph could only produce greys.
    ASSERT_TRUE((*renderer)->render([&](Painter& p) { text.draw_text(p, "🍎", { 8, 8 }, 32, Color::rgb(0xffffff)); }));
    int coloured = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            Color c = (*renderer)->pixel(x, y);
            // Greys have three equal channels, so a gap above 0.3 between two of them marks real
            // colour. Faint edge pixels are left out by the alpha test.
            if (c.a > 0.9f && (std::abs(c.r - c.g) > 0.3f || std::abs(c.g - c.b) > 0.3f))
                ++coloured;
        }
    }
    EXPECT_GT(coloured, 100);
}

TEST(TextRenderer, TextIsDrawnInTheRequestedColour)
{
    TextRenderer text;
    auto renderer = OffscreenRenderer::create(120, 40);
    ASSERT_TRUE(renderer);
    ASSERT_TRUE((*renderer)->render([&](Painter& p) {
        // Bold and large, so that the strokes are thick enough to hold fully covered pixels.
        text.draw_text_weighted(p, "MMMM", { 2, 2 }, 24, FontWeight::Bold, Color::rgb(0xff0000));
    }));
    int red = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 120; ++x) {
            Color c = (*renderer)->pixel(x, y);
            // Pixels on smoothed edges are partly covered and fail these limits, so just the solid
            // inside of the strokes counts.
            if (c.a > 0.95f && c.r > 0.95f && c.g < 0.05f && c.b < 0.05f)
                ++red;
        }
    }
    EXPECT_GT(red, 50);
}

TEST(RichTextLayout, RunsKeepTheirOrderAndMentionRectanglesCoverThem)
{
    TextRenderer text;
    // A width of 0 means no wrapping, as the single line below shows; the last layout passes 200
    // and does wrap.
    RichTextLayout layout(text,
        { { "Thanks ", Color::rgb(0xdddddd) },
            { "@Ada Lovelace", Color::rgb(0x8899ff), FontWeight::Semibold, Color::rgba(0x8899ff, 0.2f) },
            { " for the review", Color::rgb(0xdddddd) } },
        14, 0);
    EXPECT_EQ(layout.text(), "Thanks @Ada Lovelace for the review");
    EXPECT_EQ(layout.line_count(), 1);
    // Runs are numbered from 0 in the order given, so 1 is the mention. It gets one rectangle for
    // each line it touches, here one.
    auto mention = layout.run_rects(1);
    ASSERT_EQ(mention.size(), 1u);
    double before = text.measure("Thanks ", 14).width;
    // The mention has to start where "Thanks " ends, within a pixel of rounding.
    EXPECT_NEAR(mention[0].x0, before, 1.0);
    EXPECT_GT(mention[0].width(), 60);
    // There are three runs; an index past them gives an empty list instead of failing.
    EXPECT_TRUE(layout.run_rects(7).empty());

    RichTextLayout wrapped(text, { { std::string(40, 'a') + " " + std::string(40, 'b'), Color::rgb(0xffffff) } }, 14,
        200);
    EXPECT_GE(wrapped.line_count(), 2);
    EXPECT_LE(wrapped.size().width, 200.5);
}

TEST(TextMetrics, LineHeightGrowsWithSize)
{
    // Size 0 gives exactly 0, with no minimum height.
    EXPECT_EQ(text_metrics::line_height_px(0), 0);
    EXPECT_GE(text_metrics::line_height_px(14), 17);
    EXPECT_LT(text_metrics::line_height_px(14), text_metrics::line_height_px(20));
}

} // namespace
} // namespace ui
