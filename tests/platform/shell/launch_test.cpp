#include "src/platform/shell/launch.h"
#include "src/platform/ui/app.h"
#include "src/platform/ui/theme.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace shell {
namespace {

struct Recorder {
    std::vector<ScreenshotRequest> requests;
    LaunchDescription description()
    {
        LaunchDescription d;
        d.app_id = "so.vuma.test";
        d.screenshot_scenes = { "narrow", "history", "broken" };
        d.screenshot_writer = [this](ScreenshotRequest const& r) -> base::Result<void, std::string> {
            requests.push_back(r);
            if (r.scene == "broken")
                return base::unexpected(std::string("layout failed"));
            return {};
        };
        return d;
    }
};

TEST(Launch, OneScreenshotBuildsTheRequest)
{
    Recorder rec;
    auto d = rec.description();
    EXPECT_EQ(run_with_arguments(d, { "--screenshot", "history", "--output", "out/h.png", "--size", "800x600", "--scale", "1.5" }), 0);
    ASSERT_EQ(rec.requests.size(), 1u);
    auto const& r = rec.requests[0];
    EXPECT_EQ(r.scene, "history");
    EXPECT_EQ(r.output, std::filesystem::path("out/h.png"));
    ASSERT_TRUE(r.explicit_size);
    EXPECT_EQ(r.explicit_size->width, 800);
    EXPECT_EQ(r.explicit_size->height, 600);
    EXPECT_FLOAT_EQ(r.theme.scale, 1.5f);
    EXPECT_FLOAT_EQ(shot_theme(r).scale, 1.5f);
    EXPECT_EQ(shot_theme(r).colors.scheme, ui::ColorScheme::Dark);
}

TEST(Launch, AllScreenshotsGoIntoTheDirectoryAndFailuresAreReported)
{
    Recorder rec;
    auto d = rec.description();
    EXPECT_EQ(run_with_arguments(d, { "--screenshots", "shots", "--theme", "light" }), 1); // "broken" fails
    ASSERT_EQ(rec.requests.size(), 3u);
    EXPECT_EQ(rec.requests[0].output, std::filesystem::path("shots/narrow.png"));
    EXPECT_EQ(rec.requests[1].output, std::filesystem::path("shots/history.png"));
    EXPECT_FALSE(rec.requests[0].explicit_size);
    EXPECT_EQ(rec.requests[0].theme.scheme, ui::ColorScheme::Light);
}

TEST(Launch, BadCommandLinesFailWithoutCallingTheWriter)
{
    std::vector<std::vector<std::string>> bad = {
        { "--screenshot", "narrow" },                            // no output
        { "--screenshot" },                                      // no scene
        { "--screenshots" },                                     // no directory
        { "--screenshot", "narrow", "--output", "a.png", "--size", "800" },
        { "--screenshot", "narrow", "--output", "a.png", "--size", "0x10" },
        { "--screenshot", "narrow", "--output", "a.png", "--size", "10x10x" },
        { "--screenshot", "narrow", "--output", "a.png", "--scale", "abc" },
        { "--screenshot", "narrow", "--output", "a.png", "--scale", "9" },
        { "--screenshot", "narrow", "--output", "a.png", "--theme", "pink" },
        { "--output", "a.png" },
        { "--verbose" },
        { "file.txt" },
    };
    for (auto const& args : bad) {
        Recorder rec;
        auto d = rec.description();
        EXPECT_NE(run_with_arguments(d, args), 0) << args.front();
        EXPECT_TRUE(rec.requests.empty());
    }
}

TEST(Launch, WithoutADisplayTheWindowRunFailsCleanly)
{
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    bool hooks_ran = false;
    LaunchDescription d;
    d.app_id = "so.vuma.test";
    d.action_registry_hook = [&](ui::app::App&) { hooks_ran = true; };
    d.factory = [&] { hooks_ran = true; return std::unique_ptr<ui::App>(); };
    testing::internal::CaptureStderr();
    int status = run_with_arguments(d, {});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_FALSE(hooks_ran);
    EXPECT_NE(err.find("no display"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

} // namespace
} // namespace shell
