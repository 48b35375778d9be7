#include "src/platform/ui/image_store.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace ui {
namespace {

// A PNG of `w` x `h` whose left half is red and right half blue.
std::vector<std::uint8_t> two_colour_png(int w, int h)
{
    auto r = OffscreenRenderer::create(w, h);
    if (!r)
        return {};
    (void)(*r)->render([&](Painter& p) {
        p.fill_rect({ 0, 0, w / 2.0, double(h) }, Color::rgb(0xff0000));
        p.fill_rect({ w / 2.0, 0, double(w), double(h) }, Color::rgb(0x0000ff));
    });
    return (*r)->encode_png().value_or(std::vector<std::uint8_t> {});
}

TEST(ImageStore, LoadsInTheBackgroundDecodesOnceAndReportsIdle)
{
    std::map<std::string, std::vector<std::uint8_t>> files { { "mem://wide", two_colour_png(40, 20) },
        { "mem://junk", { 1, 2, 3, 4 } } };
    std::atomic<int> loads = 0;
    auto store = ImageStore::create(
        [&](std::string const& uri) -> base::Result<std::vector<std::uint8_t>, std::string> {
            ++loads;
            auto it = files.find(uri);
            if (it == files.end())
                return base::unexpected(std::string("no such file"));
            return it->second;
        });
    EXPECT_TRUE(store->is_idle());
    EXPECT_EQ(store->get("mem://wide"), nullptr); // not yet: queued
    (void)store->get("mem://junk");
    (void)store->get("mem://missing");
    store->block_until_idle();
    EXPECT_TRUE(store->is_idle());

    auto image = store->get("mem://wide");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 20);
    EXPECT_EQ(store->state("mem://wide"), ImageState::Ready);
    EXPECT_EQ(store->state("mem://junk"), ImageState::Failed);
    EXPECT_EQ(store->state("mem://missing"), ImageState::Failed);
    EXPECT_EQ(store->error("mem://missing"), "no such file");
    EXPECT_EQ(store->get("mem://junk"), nullptr);

    // Asking again, from several threads, neither reloads nor decodes again.
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            for (int j = 0; j < 50; ++j)
                (void)store->get("mem://wide");
        });
    for (auto& t : askers)
        t.join();
    store->block_until_idle();
    EXPECT_EQ(loads.load(), 3);
    EXPECT_EQ(store->decode_count(), 2u); // the PNG and the junk; the missing file never decoded
    EXPECT_EQ(store->get("mem://wide").get(), image.get());
}

TEST(ImageStore, PaintImageCoverCropsWithoutDistorting)
{
    auto image = Image::decode(two_colour_png(40, 20));
    ASSERT_TRUE(image);
    auto r = OffscreenRenderer::create(60, 60);
    ASSERT_TRUE(r);
    // A 2:1 image covering a square: scaled to 120 x 60 and cropped, so the
    // square shows the middle: red on the left, blue on the right.
    ASSERT_TRUE((*r)->render([&](Painter& p) { image_store::paint_image_cover(p, **image, { 0, 0, 60, 60 }, 12); }));
    EXPECT_GT((*r)->pixel(15, 30).r, 0.9f);
    EXPECT_GT((*r)->pixel(45, 30).b, 0.9f);
    EXPECT_EQ((*r)->pixel(0, 0).a, 0); // rounded corner
    EXPECT_FLOAT_EQ((*r)->pixel(30, 2).a, 1.0f);
}

TEST(Image, DecodesWebP)
{
    // A 48 × 32 lossless WebP of colour bars, as an encoder wrote it.
    std::string_view hex = "52494646f0000000574542505650384ce40000002f2fc00700055c6ddbcf375f9c6c9a9cd5d99c8cc60918b56d77ead51d538fc06ecfc19c6cbb9ba3efbffcae6e5d08246d5cf337bf81b46d32e5bff3f67f02d2a069c3d3c1d30d8787c3e120fcff170ee0f070004f0707f034f8df079e320d65df8e12a01421428408e01026c58ca164123961f6b9620232a4284820a28e76aaf8814f1a31d39091440e9309169043478b9b361ab141c63b27249862192e21b679c60a9f55c8f032cc226b0ca246401a364b1460808c131c7c60e4870043a8588147174ec898874e9c1112cc734f3513eca1a71f326a28679a53ae1920c8284c6ed8c104";
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    auto image = Image::decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 48);
    EXPECT_EQ((*image)->height(), 32);
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(Image::decode(bytes));
}

TEST(Image, RejectsJunkAndHugeClaims)
{
    EXPECT_FALSE(Image::decode({}));
    std::vector<std::uint8_t> junk(100, 0x42);
    EXPECT_FALSE(Image::decode(junk));
    std::vector<std::uint8_t> pixels(4, 255);
    EXPECT_FALSE(Image::from_rgba(0, 1, pixels));
    EXPECT_FALSE(Image::from_rgba(2, 2, pixels)); // too few bytes
    EXPECT_TRUE(Image::from_rgba(1, 1, pixels));
    // A truncated PNG does not decode (and does not crash).
    auto png = two_colour_png(40, 20);
    png.resize(png.size() / 2);
    EXPECT_FALSE(Image::decode(png));
}

} // namespace
} // namespace ui
