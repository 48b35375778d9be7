/*
 * Checks that the built-in picture references give PNG data that decodes at the expected size, and
 * that other strings give no picture.
 */
#include "src/core/demo_pictures.h"

#include "src/platform/ui/image.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(DemoPictures, EachBuiltInReferenceDecodesAtItsSizeAndNothingElseIsAnswered)
{
    struct Case {
        std::string_view uri;
        int width;
        int height;
    };
    for (auto const& k : { Case { "vuma-demo://shared-shot", 620, 400 }, Case { "vuma-demo://call-grid", 640, 360 } }) {
        SCOPED_TRACE(k.uri);
        auto png = demo_picture_png(k.uri);
        ASSERT_TRUE(png);
        auto image = ui::Image::decode(*png);
        ASSERT_TRUE(image);
        EXPECT_EQ((*image)->width(), k.width);
        EXPECT_EQ((*image)->height(), k.height);
        // A second request has to return the same bytes.
        EXPECT_EQ(demo_picture_png(k.uri), png);
    }
    // References match as a whole: the bare prefix and a trailing slash are both refused.
    for (std::string_view other : { "vuma-demo://", "vuma-demo://call-grid/", "demo:tile-promotion", "" })
        EXPECT_EQ(demo_picture_png(other), std::nullopt) << other;
}

} // namespace
} // namespace core
