/*
 * Checks what the application hands to the shell at launch and the screenshot path that runs
 * without a window. The description is tested as plain data, apart from the close handler and the
 * action registry hook, which are called. The screenshot tests write real files into a temporary
 * directory and inspect them from outside.
 */
#include "src/core/chat_launch.h"

#include "src/core/chat_app.h"
#include "src/core/screenshot_writer.h"
#include "src/platform/shell/app/app.h"
#include "src/platform/ui/app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(LaunchDescription, CarriesTheApplicationsIdentityAndHooks)
{
    auto description = chat_launch_description();
    EXPECT_EQ(description.app_id, "so.vuma.chat");
    ASSERT_EQ(description.screenshot_scenes.size(), 21u);
    EXPECT_EQ(description.screenshot_scenes.front(), "narrow");
    EXPECT_EQ(description.screenshot_scenes[5], "thread-narrow");
    EXPECT_EQ(description.screenshot_scenes.back(), "floating-call-returned");
    EXPECT_EQ(description.default_size.width, 1280);
    EXPECT_EQ(description.default_size.height, 800);
    EXPECT_TRUE(description.font_files.empty());
    EXPECT_TRUE(description.catalogue_resources.empty());
    EXPECT_TRUE(description.url_schemes.empty());
    EXPECT_TRUE(description.accepted_mime_types.empty());
    EXPECT_TRUE(description.close_requested());
    // These three check whether a callback is set, without running it: the store hook must be
    // there, while the start and shutdown hooks stay empty.
    EXPECT_TRUE(description.document_store_hook);
    EXPECT_FALSE(description.on_started);
    EXPECT_FALSE(description.on_shutdown);

    shell::app::App host(description.app_id);
    // The hook is run against a real host, because its effect shows just in the registry it fills.
    description.action_registry_hook(host);
    EXPECT_TRUE(host.action_registry().has_kind("chat.action"));

    // The limits fit together: 33554432 bytes is 32 MiB and 268435456 is 256 MiB, so eight blobs
    // of the largest size fill the store. Twice as many keys are tracked as blobs are kept.
    EXPECT_EQ(blob_store_limits.max_blob_bytes, 33554432u);
    EXPECT_EQ(blob_store_limits.max_total_bytes, 268435456u);
    EXPECT_EQ(blob_store_limits.max_blob_count, 8192u);
    EXPECT_EQ(blob_store_limits.max_tracked_keys, 16384u);
}

TEST(Screenshot, WritesAPngOfTheRequestedSize)
{
    test_support::TempDir dir;
    shell::ScreenshotRequest request;
    // The shots directory isn't created here, so the writer has to make missing parent directories
    // itself.
    request.output = dir.path() / "shots" / "narrow.png";
    request.scene = "narrow";
    request.explicit_size = ui::Size { 320, 200 };
    testing::internal::CaptureStdout();
    auto written = write_screenshot(request);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(out, "chat: wrote shot to " + request.output->string() + "\n");
    auto png = test_support::read_file(*request.output);
    // The size fields read below occupy bytes 16 to 23, so a shorter file must stop the test
    // before they are indexed.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Width and height from the IHDR chunk, big-endian.
    auto be32 = [&](std::size_t at) {
        // Each char is made unsigned before widening, since a byte of 0x80 or more could otherwise
        // turn negative and spoil the upper bits. The width 320 is stored as 0, 0, 1, 64, which
        // gives 256 + 64.
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
            | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 320u);
    EXPECT_EQ(be32(20), 200u);
}

TEST(Screenshot, AnyOtherSceneNameRendersTheDefaultView)
{
    // Names outside the list (the numbered floating-call collapse frames
    // among them) render the default preset rather than failing.
    test_support::TempDir dir;
    shell::ScreenshotRequest request;
    request.output = dir.path() / "x.png";
    request.scene = "floating-call-collapse-3";
    auto written = write_screenshot(request);
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::filesystem::exists(*request.output));
}

} // namespace
} // namespace core
