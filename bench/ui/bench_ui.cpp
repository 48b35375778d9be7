// A busy 1280 x 800 frame drawn offscreen: 100 text runs, 60 rounded
// rectangles (cards, pills, avatars) and 10 images, as a message list with
// its sidebar would draw. Warm = the shaped-layout cache holds last frame's
// text; cold = a fresh text renderer, everything shaped for the first time.

#include "src/platform/ui/image_store.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/surface.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

// Content built once, before timing, and drawn unchanged in each frame, which is what lets a warm
// text cache match. draw_frame() indexes it by fixed counts, so it needs at least 100 texts and 10
// images.
struct Scene {
    std::vector<std::string> texts;
    std::vector<std::shared_ptr<ui::Image const>> images;
};

Scene make_scene()
{
    Scene scene;
    char const* words[] = { "Shipping", "the", "composer", "on", "shared", "TextInput", "real", "caret", "selection",
        "and", "paste", "now", "🎉", "grid", "review", "at", "3pm", "west-coast", "folks", "huddle" };
    for (int i = 0; i < 100; ++i) {
        std::string text;
        // Between 2 and 12 words: i = 0 gives 2, i = 3 gives 2 + 21 % 11 = 12.
        int count = 2 + (i * 7) % 11;
        for (int w = 0; w < count; ++w) {
            if (w)
                text += ' ';
            // Steps of 5 through 20 words come round after four, so run 1 takes words 3, 8, 13, 18
            // and then 3 again. Start word and length together differ for all 100 runs, so no two
            // texts are equal. The 20 must match the size of `words`.
            text += words[(i * 3 + w * 5) % 20];
        }
        scene.texts.push_back(text);
    }
    std::vector<std::uint8_t> rgba(160 * 120 * 4);
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
        // The remainders keep the values within a byte while they vary across the picture; alpha
        // is fully opaque.
        rgba[p] = static_cast<std::uint8_t>(p % 251);
        rgba[p + 1] = static_cast<std::uint8_t>((p / 7) % 253);
        rgba[p + 2] = 180;
        rgba[p + 3] = 255;
    }
    for (int i = 0; i < 10; ++i)
        scene.images.push_back(ui::Image::from_rgba(160, 120, rgba).value());
    return scene;
}

// Bit flags, combined in `parts`. Everything is the sum of the four, so a new part needs the next
// free bit and a larger Everything.
enum Part : unsigned { Background = 1, Shapes = 2, Text = 4, Images = 8, Everything = 15 };

// Paints back to front: background, shapes, text, images. A part left out ends its loop at the
// first test, but begin_frame() runs whatever the parts.
void draw_frame(ui::Painter& p, ui::TextRenderer& text, ui::Theme const& theme, Scene const& scene,
    unsigned parts = Everything)
{
    auto const& c = theme.colors;
    text.begin_frame();
    if (parts & Background) {
        p.clear(c.surface);
        p.fill_rect({ 0, 0, 316, 800 }, c.panel);
        ui::chrome::shell::panel_border(p, { 0, 0, 316, 800 }, ui::chrome::shell::Side::Right, c.panel);
    }
    // 60 rounded shapes: 20 channel pills, 20 avatars, 20 message cards.
    for (int i = 0; i < 20 && (parts & Shapes); ++i) {
        // Pills are 30 high and 34 apart, so the last spans 726 to 756 and stays inside the frame.
        // The fourth is lifted more than the rest.
        p.fill_rounded({ 76, 80.0 + i * 34, 308, 110.0 + i * 34 }, 8, i == 3 ? c.lift(0.55) : c.lift(0.35));
        p.fill_circle({ 350, 40.0 + i * 38 }, 14, c.accent);
        ui::surface::card(p, { 380, 28.0 + i * 38, 1180, 62.0 + i * 38 }, 10, c.lift(0.45), theme,
            ui::surface::Elevation::Low);
    }
    // 100 text runs: channel names and message lines, some ellipsized.
    for (int i = 0; i < 100 && (parts & Text); ++i) {
        std::string const& t = scene.texts[static_cast<std::size_t>(i)];
        if (i < 20) {
            text.draw_text_weighted(p, text.ellipsize(t, 14, ui::FontWeight::Medium, 200), { 84, 86.0 + i * 34 }, 14,
                ui::FontWeight::Medium, c.text_secondary);
        } else {
            // The other 80 runs fill four columns of 20, by integer division. Run 45 is row 5 of
            // column 1: x = 390 + 160 = 550, y = 30 + 190 + 6 = 226.
            double y = 30.0 + ((i - 20) % 20) * 38 + ((i - 20) / 20) * 6;
            double x = 390 + ((i - 20) / 20) * 160;
            text.draw_text(p, t, { x, y }, 13, c.text_primary);
        }
    }
    for (int i = 0; i < 10 && (parts & Images); ++i)
        ui::image_store::paint_image_cover(p, *scene.images[static_cast<std::size_t>(i)],
            { 1190, 20.0 + i * 78, 1270, 90.0 + i * 78 }, 8);
}

// One text renderer serves all frames, and an untimed first frame fills its cache before the loop
// starts.
void BM_BusyFrameWarm(benchmark::State& state)
{
    Scene scene = make_scene();
    auto renderer = ui::OffscreenRenderer::create(1280, 800).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    (void)renderer->render([&](ui::Painter& p) { draw_frame(p, text, theme, scene); });
    for (auto _ : state) {
        auto ok = renderer->render([&](ui::Painter& p) { draw_frame(p, text, theme, scene); });
        benchmark::DoNotOptimize(ok);
    }
    state.counters["cache_misses"] = static_cast<double>(text.cache_stats().misses);
}
BENCHMARK(BM_BusyFrameWarm)->Unit(benchmark::kMillisecond);

void BM_BusyFrameCold(benchmark::State& state)
{
    Scene scene = make_scene();
    auto renderer = ui::OffscreenRenderer::create(1280, 800).value();
    ui::Theme theme = ui::Theme::dark();
    for (auto _ : state) {
        // Declared inside the loop, so creating and destroying it is timed as well; the offscreen
        // renderer is reused.
        ui::TextRenderer text; // nothing shaped yet
        auto ok = renderer->render([&](ui::Painter& p) { draw_frame(p, text, theme, scene); });
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_BusyFrameCold)->Unit(benchmark::kMillisecond);

// Where a warm frame's time goes: each part alone.
void BM_FramePart(benchmark::State& state)
{
    Scene scene = make_scene();
    auto renderer = ui::OffscreenRenderer::create(1280, 800).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    // The untimed frame draws this same part, so only what the part needs is warmed.
    auto part = static_cast<unsigned>(state.range(0));
    (void)renderer->render([&](ui::Painter& p) { draw_frame(p, text, theme, scene, part); });
    for (auto _ : state) {
        auto ok = renderer->render([&](ui::Painter& p) { draw_frame(p, text, theme, scene, part); });
        benchmark::DoNotOptimize(ok);
    }
}
// Each part also pays for begin_frame() and for the render call itself, so the four times need not
// add up to BM_BusyFrameWarm.
BENCHMARK(BM_FramePart)->Arg(Background)->Arg(Shapes)->Arg(Text)->Arg(Images)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
