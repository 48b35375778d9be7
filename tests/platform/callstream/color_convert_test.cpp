#include "src/platform/callstream/color_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace callstream {
namespace {

struct Planes {
    std::uint32_t width, height;
    std::vector<std::uint8_t> data;
    I420Planes planes;

    Planes(std::uint32_t w, std::uint32_t h)
        : width(w)
        , height(h)
        , data(i420_size(w, h))
        , planes(i420_planes(data.data(), w, h))
    {
    }
    ConstI420Planes view() const { return { planes.y, planes.u, planes.v, planes.y_stride, planes.uv_stride }; }
};

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 7; // alpha is not coded
    }
    return rgba;
}

TEST(ColorConvert, SolidColoursTakeTheirLimitedRangeValuesAndComeBack)
{
    struct Case {
        std::uint8_t r, g, b;
        int y, u, v;
    };
    // Reference values of BT.601 limited range, to within one step.
    Case const cases[] = {
        { 0, 0, 0, 16, 128, 128 },
        { 255, 255, 255, 235, 128, 128 },
        { 255, 0, 0, 82, 90, 240 },
        { 0, 255, 0, 145, 54, 34 },
        { 0, 0, 255, 41, 240, 110 },
        { 128, 128, 128, 126, 128, 128 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        Planes yuv(4, 2);
        rgba_to_i420(solid(4, 2, c.r, c.g, c.b).data(), 4, 2, yuv.planes);
        EXPECT_NEAR(yuv.planes.y[5], c.y, 1);
        EXPECT_NEAR(yuv.planes.u[1], c.u, 1);
        EXPECT_NEAR(yuv.planes.v[1], c.v, 1);

        std::vector<std::uint8_t> back(4 * 2 * 4);
        i420_to_rgba(yuv.view(), 4, 2, back.data());
        EXPECT_NEAR(back[20], c.r, 2);
        EXPECT_NEAR(back[21], c.g, 2);
        EXPECT_NEAR(back[22], c.b, 2);
        EXPECT_EQ(back[23], 255);
    }
}

TEST(ColorConvert, ChromaComesFromItsOwnBlockAtEverySize)
{
    // Each 2 x 2 block has its own colour, so a chroma sample read from the
    // wrong block or row shows at once. Odd sizes, which only decoding sees,
    // use the last block for the extra column and row.
    struct Case {
        std::uint32_t width, height;
    };
    for (Case size : { Case { 2, 2 }, Case { 6, 4 }, Case { 7, 5 }, Case { 1, 1 }, Case { 33, 3 }, Case { 50, 4 } }) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        std::uint32_t even_w = (size.width + 1) & ~1u, even_h = (size.height + 1) & ~1u;
        std::vector<std::uint8_t> rgba(std::size_t(even_w) * even_h * 4);
        auto colour = [](std::uint32_t x, std::uint32_t y, int channel) {
            return std::uint8_t((x / 2 * 53 + y / 2 * 97 + channel * 71) % 200 + 30);
        };
        for (std::uint32_t y = 0; y < even_h; ++y)
            for (std::uint32_t x = 0; x < even_w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    rgba[(std::size_t(y) * even_w + x) * 4 + ch] = colour(x, y, ch);
        Planes yuv(even_w, even_h);
        rgba_to_i420(rgba.data(), even_w, even_h, yuv.planes);

        // Read back as the smaller picture over the same planes.
        std::vector<std::uint8_t> back(std::size_t(size.width) * size.height * 4);
        i420_to_rgba(yuv.view(), size.width, size.height, back.data());
        for (std::uint32_t y = 0; y < size.height; ++y)
            for (std::uint32_t x = 0; x < size.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(back[(std::size_t(y) * size.width + x) * 4 + ch], colour(x, y, ch), 3)
                        << "at " << x << "," << y << " channel " << ch;
    }
}

TEST(ColorConvert, EveryPixelConvertsAsItWouldAlone)
{
    // Whole rows are converted many pixels at a time where the machine
    // allows; a pixel (or 2 x 2 block) must come out the same as when it is
    // converted as a picture of its own, at any position in a row.
    constexpr std::uint32_t width = 70, height = 4;
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (auto& byte : rgba)
        byte = std::uint8_t(random());
    Planes yuv(width, height);
    rgba_to_i420(rgba.data(), width, height, yuv.planes);
    for (std::uint32_t by = 0; by < height; by += 2) {
        for (std::uint32_t bx = 0; bx < width; bx += 2) {
            std::vector<std::uint8_t> block(16);
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                std::copy_n(&rgba[((by + dy) * width + bx) * 4], 8, &block[dy * 8]);
            Planes alone(2, 2);
            rgba_to_i420(block.data(), 2, 2, alone.planes);
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx)
                    ASSERT_EQ(yuv.planes.y[(by + dy) * width + bx + dx], alone.planes.y[dy * 2 + dx])
                        << "luma at " << bx + dx << "," << by + dy;
            ASSERT_EQ(yuv.planes.u[by / 2 * (width / 2) + bx / 2], alone.planes.u[0]) << "block " << bx << "," << by;
            ASSERT_EQ(yuv.planes.v[by / 2 * (width / 2) + bx / 2], alone.planes.v[0]) << "block " << bx << "," << by;
        }
    }

    // Back, from random planes (values outside the legal range included).
    for (auto& byte : yuv.data)
        byte = std::uint8_t(random());
    // The first row pair at the extremes, where the arithmetic comes
    // closest to overflowing.
    for (std::uint32_t x = 0; x < width; ++x)
        yuv.planes.y[x] = x % 3 ? 255 : 0;
    for (std::uint32_t x = 0; x < width / 2; ++x) {
        yuv.planes.u[x] = x % 2 ? 255 : 0;
        yuv.planes.v[x] = x % 4 < 2 ? 255 : 0;
    }
    std::vector<std::uint8_t> back(width * height * 4);
    i420_to_rgba(yuv.view(), width, height, back.data());
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t luma = yuv.planes.y[y * width + x];
            std::uint8_t u = yuv.planes.u[y / 2 * (width / 2) + x / 2];
            std::uint8_t v = yuv.planes.v[y / 2 * (width / 2) + x / 2];
            std::uint8_t pixel[4];
            i420_to_rgba({ &luma, &u, &v, 1, 1 }, 1, 1, pixel);
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(back[(y * width + x) * 4 + ch], pixel[ch]) << "at " << x << "," << y << " channel " << ch;
        }
    }
}

} // namespace
} // namespace callstream
