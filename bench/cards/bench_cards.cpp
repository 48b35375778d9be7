// Frames of a channel whose messages are pictures people shared, every
// picture held by the shared-content store and decoded already (warm), so a
// frame costs what painting the cards costs:
//   - banners/800: the usual 1280 × 800 window with about ten wide cards in
//     view (380 × 32 each);
//   - photos/2560: a 1280 × 2560 window (a tall portrait display) with about
//     ten full-size cards in view (373 × 210 each), the most picture a frame
//     of ten cards paints.
// Counters: cards drawn (each card has its own picture, and a picture is
// decoded only when its card is drawn), and the frame's CPU time.

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/structure_mutations.h"
#include "src/platform/store/fs_blob_store.h"
#include "src/platform/store/global_store.h"
#include "src/platform/ui/image_store.h"

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <filesystem>
#include <unistd.h>

namespace {

constexpr int picture_count = 40;

cairo_status_t append(void* closure, unsigned char const* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A 640 × 360 picture of its own: a gradient and a few discs tinted by `i`.
std::vector<std::uint8_t> picture_png(int i)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 360);
    cairo_t* cr = cairo_create(surface);
    double hue = i / double(picture_count);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 640, 360);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.2 + 0.6 * hue, 0.3, 0.8 - 0.5 * hue);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.1, 0.15 + 0.5 * hue, 0.3);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    for (int k = 0; k < 6; ++k) {
        cairo_arc(cr, 60 + k * 100, 180 + 60 * ((k + i) % 3 - 1), 40, 0, 6.3);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

void expect_ok(document::Result<void> const& written)
{
    if (!written)
        base::stop((std::string("bench: ") + document::describe(written.error())).c_str());
}

// One channel of picture-only messages by one person a few seconds apart
// (one author group), each picture recorded as `w` × `h`.
crdt::Document picture_channel(std::vector<std::string> const& keys, std::uint32_t w, std::uint32_t h)
{
    crdt::Document doc;
    expect_ok(document::put_if_changed(doc, crdt::ObjId::root(), document::root_key::seeded, true));
    expect_ok(document::upsert_workspace(doc, "w_design", "Design", "DE", 2, 0));
    expect_ok(document::upsert_channel(doc, "c_shots", "w_design", "", "shots", "", document::ChannelKind::Text, 0));
    expect_ok(document::upsert_user(doc, "u_nila", "Nila", "NI", 3, document::PersonStatus::Online));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        document::NewMessage message;
        message.author = "u_nila";
        message.ts = 1782471840 + static_cast<std::int64_t>(i) * 5;
        message.attachment = document::ImageAttachment { "shot-" + std::to_string(i) + ".png", keys[i], w, h };
        expect_ok(document::insert_message(doc, "c_shots", "m_" + std::to_string(i), message));
    }
    doc.commit();
    return doc;
}

// The store the app reads pictures from, in a folder of this run's own.
std::filesystem::path const store_root = std::filesystem::temp_directory_path()
    / ("vuma-bench-cards-" + std::to_string(::getpid()));

std::vector<std::string> const& stored_keys()
{
    static std::vector<std::string> keys = [] {
        auto root = store_root;
        auto blobs = store::FsBlobStore::create(root, {});
        if (!blobs)
            base::stop(("bench: no blob store: " + blobs.error().message).c_str());
        store::set_store(*blobs);
        std::vector<std::string> out;
        for (int i = 0; i < picture_count; ++i) {
            auto key = (*blobs)->put(picture_png(i));
            if (!key)
                base::stop(("bench: " + key.error().message).c_str());
            out.push_back(*key);
        }
        return out;
    }();
    return keys;
}

void BM_Cards(benchmark::State& state, int height, std::uint32_t w, std::uint32_t h)
{
    auto doc = picture_channel(stored_keys(), w, h);
    auto app = bench_support::live_app(bench_support::RealisticPerson { "u_me", "Me", "ME", 1 });
    auto renderer = ui::OffscreenRenderer::create(1280, height).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    auto frame = [&] {
        app->pump(doc);
        auto layout = ui::widget::layout::compute_widget_layout(app->build_layout(), { 1280.0, double(height) });
        if (!layout)
            base::stop("bench: layout failed");
        app->after_layout(*layout);
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme, { 0, 0, 1280.0, double(height) },
                std::chrono::steady_clock::now() };
            app->draw(context);
        });
        if (!drawn)
            base::stop("bench: draw failed");
        doc.commit();
    };
    // Warm: every card in view has its picture decoded.
    for (int i = 0; i < 3; ++i) {
        frame();
        app->images->block_until_idle();
    }
    frame();
    if (app->view.current_channel != "c_shots")
        base::stop("bench: the picture channel is not open");
    double cpu = 0;
    for (auto _ : state) {
        double start = bench_support::cpu_now_ms();
        frame();
        cpu += bench_support::cpu_now_ms() - start;
    }
    if (!app->images->is_idle())
        base::stop("bench: pictures were still loading while measured");
    state.counters["cards"] = static_cast<double>(app->images->decode_count());
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("banners/800", BM_Cards, 800, 1900u, 160u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("photos/2560", BM_Cards, 2560, 640u, 360u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    store::set_store(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(store_root, ignored);
    return 0;
}
