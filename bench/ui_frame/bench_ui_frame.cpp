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
//   - menu_hover: the pointer moving over the open menu's items;
//   - floating_call: in a call, collapsed: the steady frame with the
//     floating call window drawn over the conversation;
//   - floating_drag: the pointer dragging that window about by its grip;
//   - floating_detached: the window dragged out into a desktop surface of
//     its own, both surfaces drawn each frame.
// Counters split each operation into the app's part (input and pump) and
// the window's (layout and draw), in ms, and give its CPU time (cpu_ms),
// which moves less than the wall time on a machine shared with other work.

#include "bench/support/app_frame.h"
#include "bench/support/clock.h"
#include "bench/support/realistic_workspace.h"
#include "src/core/area_effects.h"
#include "src/document/message_mutations.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"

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

// Joins the first voice channel of the open workspace, collapsed.
void join_a_call(Session& s)
{
    for (auto const& channel : s.app->lists.channels) {
        if (channel.kind == document::ChannelKind::Voice && channel.workspace == s.app->view.current_workspace) {
            core::join_call(*s.app, channel.id);
            break;
        }
    }
    if (!s.app->call.in_call)
        base::stop("bench: no voice channel to join");
    s.window->frame(*s.app, s.doc);
    if (!s.app->floating_attached_rect())
        base::stop("bench: the floating call window is not shown");
}

void leave_the_call(Session& s)
{
    core::leave_call(*s.app);
    s.window->frame(*s.app, s.doc);
}

void BM_FloatingCall(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    join_a_call(s);
    Split split;
    for (auto _ : state)
        split.frame(s, [] {});
    split.report(state, s);
    leave_the_call(s);
}

void BM_FloatingDrag(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    join_a_call(s);
    auto panel = *s.app->floating_attached_rect();
    ui::Point grip { panel.center().x, panel.y0 + 15 };
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, grip, ui::PointerButton::Primary));
    Split split;
    // Left and right across the conversation, staying inside the window.
    double dx = 0, step = 9;
    for (auto _ : state) {
        split.frame(s, [&] {
            s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { grip.x - dx, grip.y - dx / 3 }));
        });
        if (dx + step > 500 || dx + step < 0)
            step = -step;
        dx += step;
    }
    split.report(state, s);
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, { grip.x - dx, grip.y }));
    leave_the_call(s);
}

void BM_FloatingDetached(benchmark::State& state, int messages)
{
    auto& s = Session::of(messages);
    join_a_call(s);
    auto panel = *s.app->floating_attached_rect();
    ui::Point grip { panel.center().x, panel.y0 + 15 };
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerDown, grip, ui::PointerButton::Primary));
    for (double x = grip.x; x < 2200; x += 100)
        s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerMove, { x, grip.y }));
    s.app->handle_event(ui::Event::pointer(ui::EventKind::PointerUp, { 2200, grip.y }));
    auto surface = s.app->floating_surface_rect();
    if (!surface || !s.app->take_detach_request())
        base::stop("bench: the floating call window did not detach");
    auto renderer = ui::OffscreenRenderer::create(static_cast<int>(surface->width()),
        static_cast<int>(surface->height()));
    if (!renderer)
        base::stop("bench: no surface renderer");
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::for_scheme(ui::ColorScheme::Dark, 1);
    Split split;
    for (auto _ : state) {
        split.frame(s, [] {});
        double start = now_ms();
        (void)(*renderer)->render([&](ui::Painter& painter) {
            ui::DrawContext context { painter, text, theme, { 0, 0, surface->width(), surface->height() },
                std::chrono::steady_clock::now() };
            s.app->draw_floating_surface(context);
        });
        split.window_ms += now_ms() - start;
    }
    split.report(state, s);
    leave_the_call(s);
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
    add("floating_call", BM_FloatingCall)->UseRealTime();
    add("floating_drag", BM_FloatingDrag)->UseRealTime();
    add("floating_detached", BM_FloatingDetached)->UseRealTime();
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
