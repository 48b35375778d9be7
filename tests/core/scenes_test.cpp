// Every screenshot scene rendered the way `vuma-chat --screenshot NAME
// --output FILE` renders it, read back from the PNG it wrote.

#include "src/core/chat_launch.h"
#include "src/core/screenshot_writer.h"
#include "src/platform/shell/launch.h"
#include "src/platform/ui/image.h"
#include "src/platform/ui/theme.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <map>
#include <set>

namespace core {
namespace {

constexpr int scene_width = 1280;
constexpr int scene_height = 800;

// The decoded pixels of one written shot, as 0xRRGGBB.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

std::uint32_t hex_of(ui::Color c)
{
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Shots are opaque, so premultiplied and straight colours agree.
std::optional<Shot> render(std::string const& scene, std::filesystem::path const& dir)
{
    shell::ScreenshotRequest request;
    request.output = dir / (scene + ".png");
    request.scene = scene;
    testing::internal::CaptureStdout();
    auto written = write_screenshot(request);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written) << scene << ": " << (written ? "" : written.error());
    EXPECT_EQ(out, "chat: wrote shot to " + request.output->string() + "\n");
    if (!written)
        return std::nullopt;
    auto bytes = test_support::read_file(*request.output);
    auto image = ui::Image::decode({ reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() });
    EXPECT_TRUE(image) << scene;
    if (!image)
        return std::nullopt;
    Shot shot { (*image)->width(), (*image)->height(), {} };
    auto* surface = (*image)->surface();
    cairo_surface_flush(surface);
    auto const* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < shot.height; ++y) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < shot.width; ++x)
            shot.pixels.push_back(row[x] & 0xffffff);
    }
    return shot;
}

// The shots are shared by the tests below; rendering them once keeps the
// suite quick.
std::map<std::string, Shot> const& all_shots()
{
    static std::map<std::string, Shot> shots = [] {
        test_support::TempDir dir;
        std::map<std::string, Shot> out;
        auto names = chat_launch_description().screenshot_scenes;
        names.push_back("floating-call-collapse-250");
        for (auto const& name : names) {
            if (auto shot = render(name, dir.path()))
                out.emplace(name, std::move(*shot));
        }
        return out;
    }();
    return shots;
}

ui::Colors const& colors()
{
    static ui::Theme theme = shell::shot_theme({});
    return theme.colors;
}

TEST(Scenes, EveryNameRendersAFullSizedPictureWithContent)
{
    auto const& shots = all_shots();
    ASSERT_EQ(shots.size(), 22u);
    for (auto const& [name, shot] : shots) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shot.width, scene_width);
        EXPECT_EQ(shot.height, scene_height);
        // Not blank: text, avatars and panels give many colours, and most of
        // the window is not the background.
        std::set<std::uint32_t> distinct(shot.pixels.begin(), shot.pixels.end());
        EXPECT_GT(distinct.size(), 200u);
        auto background = std::count(shot.pixels.begin(), shot.pixels.end(), hex_of(colors().surface));
        EXPECT_LT(background, static_cast<long>(shot.pixels.size() * 9 / 10));
    }
}

// How many pixels of the vertical line x, from y0 to y1, have `color`.
long count_in_column(Shot const& shot, int x, int y0, int y1, ui::Color color)
{
    long n = 0;
    for (int y = y0; y < y1; ++y)
        n += shot.at(x, y) == hex_of(color);
    return n;
}

TEST(Scenes, RegionsShowWhatTheSceneIsAbout)
{
    auto const& shots = all_shots();
    auto const& c = colors();
    auto shot = [&](std::string const& name) -> Shot const& { return shots.at(name); };
    // x = 34 is the rail's centre line, x = 100 inside the sidebar and
    // x = 1100 inside the right flap; y 60…700 avoids headers and the
    // identity bar.
    struct Case {
        std::string scene;
        int x;
        ui::Color color;
        bool mostly; // most of the column has the colour, or none of it
    };
    std::vector<Case> cases {
        { "compact", 34, c.rail, true },
        { "compact", 100, c.panel, true },
        { "narrow", 34, c.rail, false },
        { "narrow", 100, c.panel, false },
        { "people", 1100, c.panel, true },
        { "thread-narrow", 1100, c.panel, true },
        { "compact", 1100, c.panel, false },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.scene + " x=" + std::to_string(k.x));
        long n = count_in_column(shot(k.scene), k.x, 60, 700, k.color);
        if (k.mostly)
            EXPECT_GT(n, 640 / 2);
        else
            EXPECT_EQ(n, 0);
    }

    // The composer card (76 px tall, 12 px above the bottom) is filled with
    // the input colour; between it and the list lies the background.
    auto const& compact = shot("compact");
    EXPECT_EQ(compact.at(700, scene_height - 12 - 8), hex_of(c.input));
    EXPECT_EQ(compact.at(700, scene_height - 12 - 76 - 3), hex_of(c.surface));
    EXPECT_NE(hex_of(c.input), hex_of(c.surface));

    // Scrolled back, the history scene shows the day label's divider near
    // the list top, which the default scene (at the newest message) has
    // scrolled away.
    auto divider = [&](Shot const& s) {
        long n = 0;
        for (int y = 60; y < 100; ++y)
            n += s.at(1240, y) != hex_of(c.surface);
        return n;
    };
    EXPECT_GT(divider(shot("history")), 0);
    EXPECT_EQ(divider(shot("compact")), 0);

    // The composer scene's three lines of text make its card taller than
    // the default one's: the row above the default card's top is still
    // card in the composer scene.
    EXPECT_EQ(shot("composer").at(1100, scene_height - 12 - 76 - 3), hex_of(c.input));
}

// Scrolled back to the channel's beginning, the history scene shows the
// shared picture of the call grid in its card below the second message: a
// picture, not a placeholder, so the card holds many colours and none of the
// background.
TEST(Scenes, HistoryShowsTheSharedPictureInItsCard)
{
    auto const& shot = all_shots().at("history");
    std::set<std::uint32_t> distinct;
    long background = 0;
    for (int y = 230; y < 370; ++y) {
        for (int x = 400; x < 740; ++x) {
            distinct.insert(shot.at(x, y));
            background += shot.at(x, y) == hex_of(colors().surface);
        }
    }
    EXPECT_GT(distinct.size(), 1000u);
    EXPECT_EQ(background, 0);
}

// How much of `rect` differs between two shots, as a fraction.
double differing(Shot const& a, Shot const& b, ui::Rect rect)
{
    long n = 0;
    long total = 0;
    for (int y = static_cast<int>(rect.y0); y < static_cast<int>(rect.y1); ++y) {
        for (int x = static_cast<int>(rect.x0); x < static_cast<int>(rect.x1); ++x) {
            n += a.at(x, y) != b.at(x, y);
            ++total;
        }
    }
    return total ? static_cast<double>(n) / static_cast<double>(total) : 0;
}

// Menus, editors and panels appear where their scene puts them: the region
// differs from the plain conversation there, and the rest of the window
// does not change with it.
TEST(Scenes, MenusEditorsAndPanelsShowInTheirOwnRegion)
{
    auto const& shots = all_shots();
    auto const& plain = shots.at("compact"); // the default view at full size
    struct Case {
        std::string scene;
        ui::Rect own;       // where the scene's content is
        ui::Rect untouched; // a region it must leave as the plain view has it
    };
    std::vector<Case> cases {
        { "context", { 240, 230, 460, 450 }, { 0, 100, 68, 700 } },
        { "msgmenu", { 360, 300, 580, 440 }, { 0, 0, 316, 800 } },
        { "edit", { 378, 620, 1265, 700 }, { 0, 0, 316, 800 } },
        { "people", { 925, 0, 1280, 700 }, { 0, 0, 316, 800 } },
        { "thread-narrow", { 925, 0, 1280, 700 }, { 0, 0, 316, 800 } },
        { "collaboration", { 925, 0, 1280, 700 }, { 0, 0, 316, 700 } },
        { "collaboration", { 590, 400, 905, 700 }, { 0, 0, 68, 700 } }, // the collapsed call over the conversation
        { "call", { 330, 60, 1270, 800 }, { 0, 0, 68, 700 } },
        { "attach", { 340, 530, 680, 700 }, { 0, 0, 316, 800 } },
        { "share", { 330, 60, 1270, 800 }, { 0, 0, 68, 700 } },
        // The floating window: in its corner of the conversation, as a
        // desktop surface at (760, 300), and dragged back in towards (720, 210).
        { "floating-call-attached", { 950, 420, 1260, 690 }, { 0, 0, 68, 700 } },
        { "floating-call", { 770, 310, 1070, 590 }, { 0, 0, 68, 700 } },
        { "floating-call-hover", { 770, 310, 1070, 590 }, { 0, 0, 68, 700 } },
        { "floating-call-collapse-250", { 770, 310, 1070, 590 }, { 0, 0, 68, 700 } },
        { "floating-call-returning", { 570, 240, 870, 510 }, { 0, 0, 68, 700 } },
        { "floating-call-returned", { 570, 240, 870, 510 }, { 0, 0, 68, 700 } },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.scene);
        auto const& shot = shots.at(k.scene);
        EXPECT_GT(differing(shot, plain, k.own), 0.08);
        EXPECT_LT(differing(shot, plain, k.untouched), 0.01);
    }
    // The picker's states are told apart where the picker is drawn.
    EXPECT_GT(differing(shots.at("attach-loading"), shots.at("attach"), { 340, 530, 680, 700 }), 0.02);
    EXPECT_GT(differing(shots.at("attach-error"), shots.at("attach"), { 340, 530, 680, 700 }), 0.002);
    // Hovered, the detached window's Leave button lights up; a list three
    // quarters open covers the buttons.
    ui::Rect buttons { 770, 545, 1070, 590 };
    EXPECT_GT(differing(shots.at("floating-call-hover"), shots.at("floating-call"), buttons), 0.02);
    EXPECT_GT(differing(shots.at("floating-call-collapse-250"), shots.at("floating-call"), buttons), 0.2);
    // Until the desktop lets go, the returning panel wears an outline the
    // returned one does not.
    EXPECT_GT(differing(shots.at("floating-call-returning"), shots.at("floating-call-returned"), { 550, 220, 890, 530 }),
        0.005);
    // The thread and the people list are different panels.
    EXPECT_GT(differing(shots.at("thread-narrow"), shots.at("people"), { 925, 60, 1280, 700 }), 0.05);
}

// The right flap shows the panel the scene opens: the people panel lists who
// is in a voice channel in the success colour, the thread panel ends in its
// own composer card.
TEST(Scenes, RightFlapShowsThePeopleOrTheThread)
{
    auto const& shots = all_shots();
    auto const& c = colors();
    auto voice_text = [&](Shot const& s) {
        long n = 0;
        for (int y = 60; y < 200; ++y) {
            for (int x = 980; x < 1260; ++x)
                n += s.at(x, y) == hex_of(c.success);
        }
        return n;
    };
    auto const& people = shots.at("people");
    auto const& thread = shots.at("thread-narrow");
    EXPECT_GT(voice_text(people), 0);
    EXPECT_EQ(voice_text(thread), 0);
    EXPECT_EQ(thread.at(1100, scene_height - 12 - 8), hex_of(c.input));
    EXPECT_EQ(people.at(1100, scene_height - 12 - 8), hex_of(c.panel));
}

} // namespace
} // namespace core
