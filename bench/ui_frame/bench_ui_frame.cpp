// One whole frame of the chat window, offscreen at 1280 × 800: the pump,
// the layout and the draw, as the framework runs them. Documents of 1 000
// and 20 000 messages in 20 channels of one workspace; the open channel
// holds 2 000 of them (half the document when it is smaller), with thread
// replies, reactions and mentions mixed in.
//   - steady: nothing changed since the last frame (the common frame, with
//     warm caches);
//   - scrolled: as steady, with the list scrolled to the middle of the
//     channel;
//   - after a new message: a peer's message arrived in the open channel.

#include "bench/support/chat_workload.h"
#include "src/core/chat_app.h"
#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"
#include "src/platform/ui/offscreen_renderer.h"
#include "src/platform/ui/painter.h"
#include "src/platform/ui/text_renderer.h"
#include "src/platform/ui/theme.h"
#include "src/platform/ui/widget_layout.h"

#include <benchmark/benchmark.h>

#include <ctime>

#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

using bench_support::append_message;
using bench_support::channel_id;
using bench_support::person_id;

constexpr int kChannels = 20;
constexpr int kPeople = 12;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

char const* const kWords[] = { "the", "deploy", "is", "green", "again", "after", "we", "rolled", "back", "that",
    "config", "change", "can", "someone", "review", "my", "pull", "request", "before", "lunch", "thanks", "for",
    "quick", "fix", "on", "staging", "build", "failing", "tests", "look", "flaky", "café", "déjà", "vu", "👍" };

void check(document::Result<void> const& result)
{
    if (!result)
        base::stop(document::describe(result.error()));
}

std::string sentence(std::mt19937& random)
{
    std::size_t target = 30 + random() % 160;
    std::string out;
    while (out.size() < target) {
        if (!out.empty())
            out += ' ';
        out += kWords[random() % std::size(kWords)];
    }
    return out;
}

std::string person_name(int p)
{
    return "Person " + std::to_string(p);
}

document::NewMessage make_message(std::mt19937& random, std::int64_t ts, int m)
{
    document::NewMessage message;
    message.author = person_id(static_cast<int>(random() % kPeople));
    message.ts = ts;
    message.text = sentence(random);
    if (m % 7 == 0)
        message.reactions = { { "👍", person_id(static_cast<int>(random() % kPeople)) } };
    if (m % 11 == 0) {
        int p = static_cast<int>(random() % kPeople);
        std::string at = "@" + person_name(p);
        message.text = at + " " + message.text;
        message.mentions = { { person_id(p), 0, at.size(), false } };
    }
    return message;
}

crdt::Document& document_of(int messages)
{
    static std::map<int, std::unique_ptr<crdt::Document>> documents;
    auto& slot = documents[messages];
    if (slot)
        return *slot;
    slot = std::make_unique<crdt::Document>();
    auto& doc = *slot;
    std::mt19937 random(7);
    check(document::put_if_changed(doc, crdt::ObjId::root(), "seeded", true));
    check(document::upsert_workspace(doc, "ws_0", "Workspace", "WS", 0, 0));
    check(document::upsert_category(doc, "cat_a", "ws_0", "Product", 0));
    check(document::upsert_category(doc, "cat_b", "ws_0", "Engineering", 1));
    for (int p = 0; p < kPeople; ++p) {
        check(document::upsert_user(doc, person_id(p), person_name(p), "P" + std::to_string(p % 10), p % 8,
            document::PersonStatus::Online));
    }
    for (int c = 0; c < kChannels; ++c)
        check(document::upsert_channel(doc, channel_id(c), "ws_0", c % 2 ? "cat_b" : "cat_a",
            "channel-" + std::to_string(c), "what channel " + std::to_string(c) + " is about",
            document::ChannelKind::Text, c));
    doc.commit();
    std::vector<crdt::ObjId> lists;
    auto messages_map = doc.put_object(crdt::ObjId::root(), "messages", crdt::ObjType::Map).value();
    for (int c = 0; c < kChannels; ++c)
        lists.push_back(doc.put_object(messages_map, channel_id(c), crdt::ObjType::List).value());
    // Every k-th message goes to the open channel 0, the rest round the
    // other 19.
    int in_current = std::min(2000, messages / 2);
    int every = messages / in_current;
    std::vector<std::vector<std::string>> top_level(kChannels);
    int other = 0;
    for (int m = 0; m < messages; ++m) {
        int c = m % every == 0 && static_cast<int>(top_level[0].size()) < in_current * 2 ? 0 : 1 + other++ % 19;
        auto message = make_message(random, 1700000000 + 37LL * m, m);
        auto id = "m_" + std::to_string(m);
        if (m % 5 == 4 && !top_level[c].empty())
            message.parent = top_level[c][random() % top_level[c].size()];
        append_message(doc, lists[c], id, message);
        if (!message.parent)
            top_level[c].push_back(id);
        if (m % 200 == 199)
            doc.commit();
    }
    doc.commit();
    return doc;
}

// The framework's frame: pump, layout, draw, offscreen.
struct Frame {
    crdt::Document& doc;
    std::unique_ptr<core::ChatApp> app = std::make_unique<core::ChatApp>();
    std::unique_ptr<ui::OffscreenRenderer> renderer = ui::OffscreenRenderer::create(kWidth, kHeight).value();
    ui::TextRenderer text;
    ui::Theme theme = ui::Theme::dark();

    explicit Frame(crdt::Document& d)
        : doc(d)
    {
        app->seed_mode = core::SeedMode::Live;
        app->presence.identity = core::LocalIdentity { person_id(0), person_name(0), "P0", 0 };
        app->view.current_workspace = "ws_0";
        app->context_workspace = "ws_0";
        app->view.current_channel = channel_id(0);
        app->view.thread_parent.reset();
        // Warm: the first frames shape every text once.
        for (int i = 0; i < 3; ++i)
            run();
        pump_seconds = draw_seconds = 0;
    }

    // Thread CPU time spent in the pump and in layout plus draw, summed
    // over the timed frames.
    double pump_seconds = 0;
    double draw_seconds = 0;

    static double cpu_now()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    void run()
    {
        double start = cpu_now();
        app->pump(doc);
        double pumped = cpu_now();
        auto layout = ui::widget::layout::compute_widget_layout(app->build_layout(), { kWidth, kHeight });
        if (!layout)
            base::stop("layout failed");
        app->after_layout(*layout);
        text.begin_frame();
        auto drawn = renderer->render([&](ui::Painter& painter) {
            painter.clear(theme.colors.surface);
            ui::DrawContext context { painter, text, theme, { 0, 0, double(kWidth), double(kHeight) },
                std::chrono::steady_clock::now() };
            app->draw(context);
        });
        if (!drawn)
            base::stop("draw failed");
        double end = cpu_now();
        pump_seconds += pumped - start;
        draw_seconds += end - pumped;
    }

    void report(benchmark::State& state) const
    {
        auto frames = static_cast<double>(state.iterations());
        state.counters["pump_cpu_ms"] = pump_seconds * 1000 / frames;
        state.counters["window_cpu_ms"] = draw_seconds * 1000 / frames;
    }
};

void BM_FrameSteady(benchmark::State& state)
{
    Frame frame(document_of(static_cast<int>(state.range(0))));
    for (auto _ : state)
        frame.run();
    frame.report(state);
    state.counters["messages_in_channel"] = static_cast<double>(frame.app->lists.current_messages.size());
}

void BM_FrameScrolled(benchmark::State& state)
{
    Frame frame(document_of(static_cast<int>(state.range(0))));
    // Half-way up the channel, reading (no longer following the newest).
    frame.app->view.scroll_from_bottom = frame.app->view.last_content_height / 2;
    frame.app->view.stick_to_latest = false;
    frame.run();
    frame.pump_seconds = frame.draw_seconds = 0;
    for (auto _ : state)
        frame.run();
    frame.report(state);
}

void BM_FrameAfterNewMessage(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    Frame frame(doc);
    std::mt19937 random(11);
    int next = 0;
    auto list = *document::find_message_list(doc, channel_id(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto message = make_message(random, 1800000000 + next, next + 1);
        append_message(doc, list, "m_new_" + std::to_string(next++), message);
        doc.commit();
        state.ResumeTiming();
        frame.run();
    }
    frame.report(state);
}

} // namespace

BENCHMARK(BM_FrameSteady)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameScrolled)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAfterNewMessage)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
