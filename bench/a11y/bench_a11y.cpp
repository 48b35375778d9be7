// What publishing the chat window to screen readers costs a frame: the
// realistic workspace of 20 000 messages, one of its people's app open on
// "general", drawn offscreen 1280 wide and 800 (the default window, about 10
// messages in view) or 5400 tall (about 60 in view; the message list is
// most of the tree). No bus: this is the
// application's side (building the tree, comparing it with the last one,
// the ATK objects and their signals); atk-bridge's marshalling comes on top
// only for the events a client listens to.
//   - tree_build: the application's tree and its flat snapshot, the work of
//     one publication before the comparison;
//   - publish_steady: a publication of a frame that changed nothing;
//   - publish_typing: a publication right after each typed character (what
//     every frame would cost without the interval), split into building the
//     application's tree (app_ms), the snapshot (snapshot_ms) and comparing
//     and signalling (signal_ms). It runs on caches the frame just flushed,
//     unlike tree_build and publish_steady, which repeat on warm ones;
//   - typing_per_frame: frames at 60 Hz while typing, published at most
//     every 100 ms as the frame loop does; the time is per frame.
// The frames themselves (input, pump, layout, draw) are not timed.

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "bench/support/realistic_workspace.h"
#include "src/platform/a11y/published_tree.h"
#include "src/platform/a11y/tree_publisher.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

namespace {

constexpr int messages = 20000;
constexpr int width = 1280;

struct Session {
    int height;
    crdt::Document doc = bench_support::load_realistic_workspace(messages);
    std::unique_ptr<core::ChatApp> app = bench_support::live_app(bench_support::realistic_local_person());
    std::unique_ptr<ui::OffscreenRenderer> renderer;
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();
    std::size_t typed = 0;

    explicit Session(int h)
        : height(h)
        , renderer(ui::OffscreenRenderer::create(width, h).value())
    {
        for (int i = 0; i < 3; ++i)
            frame();
    }

    // One session at a time: the document is large.
    static Session& get(int height)
    {
        static std::unique_ptr<Session> current;
        if (!current || current->height != height) {
            current.reset();
            current = std::make_unique<Session>(height);
        }
        return *current;
    }

    void frame()
    {
        app->pump(doc);
        auto layout = ui::widget::layout::compute_widget_layout(app->build_layout(), { double(width), double(height) });
        if (!layout)
            base::stop("bench: layout failed");
        app->after_layout(*layout);
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme, { 0, 0, double(width), double(height) },
                std::chrono::steady_clock::now() };
            app->draw(context);
        });
        if (!drawn)
            base::stop("bench: draw failed");
        doc.commit();
    }

    // One key into the composer, as the window delivers it, and its frame.
    void type_and_frame()
    {
        static constexpr std::string_view line = "sounds good, I'll look at the trace after lunch ";
        char c = line[typed++ % line.size()];
        app->handle_event(ui::Event::key_down(c == ' ' ? ui::Key::Space : ui::Key::Character, {}, char32_t(c)));
        app->handle_event(ui::Event::text_input(std::string(1, c)));
        frame();
    }

    void report(benchmark::State& state) const
    {
        auto tree = app->accessibility_tree();
        state.counters["nodes"] = static_cast<double>(tree.node_count());
        auto const* list = tree.find("message-list");
        state.counters["messages_in_view"] = list ? static_cast<double>(list->children.size()) : 0;
    }
};

void BM_TreeBuild(benchmark::State& state)
{
    auto& s = Session::get(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto snapshot = a11y::PublishedTree::from(s.app->accessibility_tree());
        benchmark::DoNotOptimize(snapshot);
    }
    s.report(state);
}

void BM_PublishSteady(benchmark::State& state)
{
    auto& s = Session::get(static_cast<int>(state.range(0)));
    a11y::TreePublisher publisher(*s.app, nullptr, "bench");
    publisher.publish();
    for (auto _ : state) {
        publisher.frame_drawn();
        publisher.publish();
    }
    s.report(state);
}

void BM_PublishTyping(benchmark::State& state)
{
    auto& s = Session::get(static_cast<int>(state.range(0)));
    a11y::TreePublisher publisher(*s.app, nullptr, "bench");
    publisher.publish();
    std::size_t changes = 0;
    double app_ms = 0, snapshot_ms = 0, signal_ms = 0;
    for (auto _ : state) {
        s.type_and_frame();
        // What TreePublisher::publish does, step by step.
        double start = bench_support::now_ms();
        auto tree = s.app->accessibility_tree();
        double built = bench_support::now_ms();
        auto snapshot = a11y::PublishedTree::from(std::move(tree));
        double snapped = bench_support::now_ms();
        changes += publisher.tree().publish(std::move(snapshot));
        double end = bench_support::now_ms();
        app_ms += built - start;
        snapshot_ms += snapped - built;
        signal_ms += end - snapped;
        state.SetIterationTime((end - start) / 1000);
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["app_ms"] = app_ms / n;
    state.counters["snapshot_ms"] = snapshot_ms / n;
    state.counters["signal_ms"] = signal_ms / n;
    state.counters["changes"] = static_cast<double>(changes) / static_cast<double>(state.iterations());
    s.report(state);
}

void BM_TypingPerFrame(benchmark::State& state)
{
    auto& s = Session::get(static_cast<int>(state.range(0)));
    a11y::TreePublisher publisher(*s.app, nullptr, "bench");
    auto clock = a11y::Clock::now();
    publisher.publish_if_due(clock);
    int publications = 0;
    for (auto _ : state) {
        s.type_and_frame();
        clock += std::chrono::microseconds(16667);
        double start = bench_support::now_ms();
        publisher.frame_drawn();
        publications += publisher.publish_if_due(clock) ? 1 : 0;
        state.SetIterationTime((bench_support::now_ms() - start) / 1000);
    }
    state.counters["published_share"] = static_cast<double>(publications) / static_cast<double>(state.iterations());
    s.report(state);
}

// The argument is the window's height.
BENCHMARK(BM_TreeBuild)->Arg(800)->Arg(5400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishSteady)->Arg(800)->Arg(5400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishTyping)->Arg(800)->Arg(5400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingPerFrame)->Arg(800)->Arg(5400)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
