// The chat window's frames as a member of a big team feels them: realistic
// workspace documents of 1 000, 20 000 and 100 000 messages, the app of one
// of their 40 people open on "general" (about 28 % of all messages, all of
// them in the list), offscreen at 1280 × 800. Each operation is the input
// the window delivers, then the frame the framework runs for it: pump,
// layout, draw, and the frame's changes sealed.
//   - steady: nothing changed since the last frame (warm caches);
//   - scrolled: as steady, the list scrolled half-way up the channel;
//   - hover: the pointer moves over the message rows;
//   - wheel: a fast wheel step of several lines, up and back down;
//   - key: one character typed into the composer (a draft write);
//   - new_message: a peer's message arrived in the open channel;
//   - first_visit: a click on "engineering" (about 9 000 messages at
//     100 000) in a session that never opened it, and its first frame;
//   - menu_open: a secondary click on a channel row that opens its context
//     menu, and the frame that shows it (compare with steady);
//   - menu_hover: the pointer moving over the open menu's items.
// Counters split each operation into the app's part (input and pump) and
// the window's (layout and draw), in ms, and give its CPU time (cpu_ms),
// which moves less than the wall time on a machine shared with other work.

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "bench/support/realistic_workspace.h"
#include "src/document/message_mutations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

using bench_support::OffscreenWindow;

using bench_support::cpu_now_ms;
using bench_support::now_ms;

// One person's session over one document size. Only one size is kept at a
// time: the benchmarks run size by size.
struct Session {
    int messages;
    crdt::Document doc;
    std::unique_ptr<core::ChatApp> app;
    std::unique_ptr<OffscreenWindow> window;
    std::int64_t clock = 0; // a time after everything in the document

    explicit Session(int n)
        : messages(n)
        , doc(bench_support::load_realistic_workspace(n))
    {
        open();
        for (auto const& hash : doc.heads())
            clock = std::max(clock, doc.change_info(hash)->time + 60);
    }

    // A fresh app and window, as at start, through the first frames (the
    // first shapes every visible text once).
    void open()
    {
        app.reset();
        window.reset();
        app = bench_support::live_app(bench_support::realistic_local_person());
        window = std::make_unique<OffscreenWindow>();
        for (int i = 0; i < 3; ++i)
            window->frame(*app, doc);
    }

    static Session& of(int messages)
    {
        static std::unique_ptr<Session> current;
        if (!current || current->messages != messages) {
            current.reset();
            current = std::make_unique<Session>(messages);
        }
        return *current;
    }
};

// The time of the app's part and of the window's part of the timed frames.
struct Split {
    double app_ms = 0;
    double window_ms = 0;
    double cpu_ms = 0;

    // `input`, then the frame; returns the whole in seconds.
    template <typename Input>
    double frame(Session& s, Input&& input)
    {
        double cpu_start = cpu_now_ms();
        double start = now_ms();
        input();
        s.app->pump(s.doc);
        double pumped = now_ms();
        s.window->layout_and_draw(*s.app);
        s.doc.commit();
        double end = now_ms();
        app_ms += pumped - start;
        window_ms += end - pumped;
        cpu_ms += cpu_now_ms() - cpu_start;
        return (end - start) / 1000;
    }

    void report(benchmark::State& state, Session const& s) const
    {
        auto frames = static_cast<double>(state.iterations());
        state.counters["app_ms"] = app_ms / frames;
        state.counters["window_ms"] = window_ms / frames;
        state.counters["cpu_ms"] = cpu_ms / frames;
        state.counters["in_channel"] = static_cast<double>(s.app->lists.current_messages.size());
    }
};

void BM_Steady(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    Split split;
    for (auto _ : state)
        split.frame(s, [] {});
    split.report(state, s);
}

void BM_Scrolled(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    // Half-way up the channel, reading (no longer following the newest).
    s.app->view.scroll_from_bottom = s.app->view.last_content_height / 2;
    s.app->view.stick_to_latest = false;
    s.window->frame(*s.app, s.doc);
    Split split;
    for (auto _ : state)
        split.frame(s, [] {});
    split.report(state, s);
    s.app->view.scroll_from_bottom = 0;
    s.app->view.stick_to_latest = true;
    s.window->frame(*s.app, s.doc);
}

void BM_Hover(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    Split split;
    // Down and up the middle of the message list, a row's height at a time.
    double y = 120, step = 23;
    for (auto _ : state) {
        split.frame(s, [&] { s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { 640, y })); });
        if (y + step > 700 || y + step < 120)
            step = -step;
        y += step;
    }
    split.report(state, s);
}

void BM_Wheel(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    Split split;
    // A fast wheel: 5 lines a step, 30 steps up into the history and 30
    // back down to the newest.
    int step = 0;
    for (auto _ : state) {
        double lines = step++ % 60 < 30 ? 5 : -5;
        split.frame(s, [&] {
            ui::Event wheel = ui::Event::pointer(ui::EventKind::Wheel, { 640, 400 });
            wheel.wheel_dy = lines;
            s.app->handle_event(wheel);
        });
    }
    split.report(state, s);
    s.app->view.scroll_from_bottom = 0;
    s.app->view.stick_to_latest = true;
    s.window->frame(*s.app, s.doc);
}

void BM_Key(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    static constexpr std::string_view typed = "sounds good, I'll look at the trace after lunch ";
    Split split;
    std::size_t next = 0;
    for (auto _ : state) {
        char c = typed[next++ % typed.size()];
        split.frame(s, [&] {
            // What the window delivers for one key: the key, then its text.
            s.app->handle_event(ui::Event::key_down(c == ' ' ? ui::Key::Space : ui::Key::Character, {}, char32_t(c)));
            s.app->handle_event(ui::Event::text_input(std::string(1, c)));
        });
    }
    split.report(state, s);
}

void BM_NewMessage(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    bench_support::ChatText text(11);
    auto people = bench_support::realistic_people();
    Split split;
    std::size_t peer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The peer's replica wrote it; it arrives as one change of theirs.
        auto const& author = bench_support::realistic_peer(peer++);
        s.clock += 40;
        auto message = text.message(author, s.clock, people);
        auto id = text.message_id();
        bench_support::write_as(s.doc, author, s.clock,
            [&] { (void)document::insert_message(s.doc, bench_support::realistic_open_channel, id, message); });
        state.ResumeTiming();
        split.frame(s, [] {});
    }
    split.report(state, s);
}

void BM_FirstVisit(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    Split split;
    for (auto _ : state) {
        // A session that has only seen "general" so far.
        s.open();
        auto row = bench_support::region_centre(*s.app, chat_ui::HitKind::Channel,
            bench_support::realistic_big_channel);
        if (!row)
            base::stop("bench: no sidebar row for the big channel");
        double seconds = split.frame(s, [&] { bench_support::click_at(*s.app, *row); });
        if (s.app->view.current_channel != bench_support::realistic_big_channel)
            base::stop("bench: the click did not open the big channel");
        state.SetIterationTime(seconds);
    }
    split.report(state, s);
    s.open();
}

// The centre of the big channel's sidebar row, where the menus open.
ui::Point channel_row(Session const& s)
{
    auto row = bench_support::region_centre(*s.app, chat_ui::HitKind::Channel, bench_support::realistic_big_channel);
    if (!row)
        base::stop("bench: no sidebar row for the big channel");
    return *row;
}

void BM_MenuOpen(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    auto row = channel_row(s);
    Split split;
    for (auto _ : state) {
        split.frame(s, [&] {
            s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, row, ui::PointerButton::Secondary));
            s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, row, ui::PointerButton::Secondary));
        });
        state.PauseTiming();
        if (!s.app->context_menu)
            base::stop("bench: the secondary click opened no menu");
        s.app->handle_event(ui::Event::key_down(ui::Key::Escape));
        s.window->frame(*s.app, s.doc);
        state.ResumeTiming();
    }
    split.report(state, s);
}

void BM_MenuHover(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    auto row = channel_row(s);
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, row, ui::PointerButton::Secondary));
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, row, ui::PointerButton::Secondary));
    s.window->frame(*s.app, s.doc);
    if (!s.app->context_menu)
        base::stop("bench: the secondary click opened no menu");
    auto rect = s.app->context_menu->menu.rect();
    Split split;
    double y = rect.y0 + 8, step = 11;
    for (auto _ : state) {
        split.frame(s, [&] {
            s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { rect.center().x, y }));
        });
        if (y + step > rect.y1 - 8 || y + step < rect.y0 + 8)
            step = -step;
        y += step;
    }
    split.report(state, s);
    s.app->handle_event(ui::Event::key_down(ui::Key::Escape));
    s.window->frame(*s.app, s.doc);
}

void register_size(int messages)
{
    auto add = [&](char const* name, void (*run)(benchmark::State&, int)) {
        std::string full = std::string(name) + "/" + std::to_string(messages);
        return benchmark::RegisterBenchmark(full.c_str(), run, messages)->Unit(benchmark::kMillisecond);
    };
    add("steady", BM_Steady)->UseRealTime();
    add("scrolled", BM_Scrolled)->UseRealTime();
    add("hover", BM_Hover)->UseRealTime();
    add("wheel", BM_Wheel)->UseRealTime();
    add("key", BM_Key)->UseRealTime();
    // Each message stays in the channel: a fixed, small number of them, so
    // the smallest document's channel does not grow by half while measured.
    add("new_message", BM_NewMessage)->UseRealTime()->Iterations(messages >= 100000 ? 10 : 30);
    // Each visit needs a fresh session (seconds at 100 000) before it.
    add("first_visit", BM_FirstVisit)->UseManualTime()->Iterations(messages >= 100000 ? 2 : 3);
    add("menu_open", BM_MenuOpen)->UseRealTime();
    add("menu_hover", BM_MenuHover)->UseRealTime();
}

} // namespace

int main(int argc, char** argv)
{
    for (int messages : { 1000, 20000, 100000 })
        register_size(messages);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
