/*
 * Encodes a two-colour picture twice and feeds the units to one VideoPlayer, first out of order
 * and later mixed with junk, then draws the result offscreen and reads pixels back. Each
 * expectation depends on the state the earlier feeds left, so their order matters. Image pointers
 * are compared to tell a kept image from a rebuilt one.
 */
#include "src/platform/callstream/h264_encoder.h"
#include "src/platform/callstream/video_player.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"

#include <gtest/gtest.h>

namespace callstream {
namespace {

// A 64 x 32 picture: red left half, blue right half.
std::vector<std::uint8_t> halves()
{
    std::vector<std::uint8_t> rgba(64 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // i / 4 is the pixel number and % 64 its column, so byte 128 is pixel 32, the first blue
        // one.
        bool left = (i / 4) % 64 < 32;
        rgba[i] = left ? 230 : 20;
        rgba[i + 1] = 20;
        rgba[i + 2] = left ? 20 : 230;
        rgba[i + 3] = 255;
    }
    return rgba;
}

TEST(VideoPlayer, KeepsTheLatestPictureAndPaintsItCoveringTheRect)
{
    auto encoder = H264Encoder::create(64, 32, 30);
    ASSERT_TRUE(encoder) << encoder.error().message;
    auto first = encoder->encode(halves());
    auto second = encoder->encode(halves());
    ASSERT_TRUE(first && second);

    VideoPlayer player;
    EXPECT_FALSE(player.has_picture());
    EXPECT_EQ(player.image(), nullptr);
    EXPECT_FALSE(player.feed_frame(*second)) << "a predicted picture before any key frame";
    EXPECT_TRUE(player.feed_frame(*first));
    ASSERT_TRUE(player.has_picture());
    EXPECT_EQ(player.latest()->width, 64u);
    auto image = player.image();
    ASSERT_TRUE(image);
    EXPECT_EQ(player.image(), image) << "the same picture is not converted twice";

    // Junk keeps the picture; a new picture replaces the image.
    std::vector<std::uint8_t> junk(40, 0x33);
    EXPECT_FALSE(player.feed_frame(junk));
    EXPECT_TRUE(player.has_picture());
    EXPECT_EQ(player.image(), image);
    EXPECT_TRUE(player.feed_frame(*first));
    EXPECT_NE(player.image(), image);

    // A 2:1 picture covering a square shows its middle: red, then blue.
    auto renderer = ui::OffscreenRenderer::create(60, 60);
    ASSERT_TRUE(renderer);
    ASSERT_TRUE((*renderer)->render([&](ui::Painter& p) { player.draw(p, { 0, 0, 60, 60 }, 12); }));
    // Scaled to 60 high the picture is 120 wide and loses 30 on each side, so the colour edge
    // lands at x = 30, between the two samples.
    EXPECT_GT((*renderer)->pixel(15, 30).r, 0.8f);
    EXPECT_GT((*renderer)->pixel(45, 30).b, 0.8f);
    EXPECT_EQ((*renderer)->pixel(0, 0).a, 0); // rounded corner
    EXPECT_FLOAT_EQ((*renderer)->pixel(30, 1).a, 1.0f);
}

} // namespace
} // namespace callstream
