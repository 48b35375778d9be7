// One pump of the application (view refresh included) over realistic
// workspace documents of 1 000, 20 000 and 100 000 messages, the app of one
// of their 40 people open on "general":
//   - full_refresh: the view refresh alone with nothing kept from before,
//     reading every list (what the first pump of a session reads);
//   - steady: nothing changed since the last pump (the common frame);
//   - after_draft_keystroke: the local user typed one character into the
//     open channel's composer, an uncommitted change of the document;
//   - after_new_message: a peer's message arrived in another channel of the
//     workspace, so the lists are rebuilt.
// Peak memory (VmHWM) is reported with every run.

#include "bench/support/app_frame.h"
#include "bench/support/realistic_workspace.h"
#include "src/core/view_refresh.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using bench_support::realistic_local_person;

// One size's document and the app open on it. One size at a time: the
// benchmarks run size by size.
struct Fixture {
    int messages;
    crdt::Document doc;
    std::unique_ptr<core::ChatApp> app;
    std::int64_t clock = 0; // after everything in the document

    explicit Fixture(int n)
        : messages(n)
        , doc(bench_support::load_realistic_workspace(n))
        , app(bench_support::live_app(realistic_local_person()))
    {
        for (auto const& hash : doc.heads())
            clock = std::max(clock, doc.change_info(hash)->time + 60);
        // The first pump marks the open channel read; the framework seals
        // that after the frame.
        app->pump(doc);
        doc.commit();
        app->pump(doc);
    }

    static Fixture& of(int messages)
    {
        static std::unique_ptr<Fixture> current;
        if (!current || current->messages != messages) {
            current.reset();
            current = std::make_unique<Fixture>(messages);
        }
        return *current;
    }
};

void report_peak_memory(benchmark::State& state)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            state.counters["peak_MiB"] = std::stod(line.substr(6)) / 1024.0;
    }
}

void check(document::Result<void> const& result)
{
    if (!result)
        base::stop(document::describe(result.error()));
}

void BM_FullRefresh(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    core::LocalPresence presence { f.app->presence.identity, {}, {}, {} };
    core::ViewLists lists;
    for (auto _ : state) {
        std::string workspace(bench_support::realistic_home_workspace);
        std::string context = workspace;
        std::string channel(bench_support::realistic_open_channel);
        core::refresh_view(f.doc, presence, { workspace, context, channel }, lists);
        benchmark::DoNotOptimize(lists.channel_messages.data());
    }
    report_peak_memory(state);
}

void BM_Steady(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    for (auto _ : state)
        f.app->pump(f.doc);
    report_peak_memory(state);
}

void BM_AfterDraftKeystroke(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto const& me = realistic_local_person().id;
    std::string draft;
    for (auto _ : state) {
        state.PauseTiming();
        draft += draft.size() % 6 == 5 ? ' ' : 'a';
        if (draft.size() > 200)
            draft.clear();
        check(document::set_draft(f.doc, me, bench_support::realistic_open_channel, draft));
        state.ResumeTiming();
        f.app->pump(f.doc);
        state.PauseTiming();
        f.doc.commit();
        state.ResumeTiming();
    }
    report_peak_memory(state);
}

void BM_AfterNewMessage(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    bench_support::ChatText text(17);
    auto people = bench_support::realistic_people();
    std::size_t peer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Into another channel of the same workspace, from a peer's replica.
        auto const& author = bench_support::realistic_peer(peer++);
        f.clock += 40;
        auto message = text.message(author, f.clock, people);
        auto id = text.message_id();
        bench_support::write_as(f.doc, author, f.clock,
            [&] { check(document::insert_message(f.doc, "c_random", id, message)); });
        state.ResumeTiming();
        f.app->pump(f.doc);
    }
    report_peak_memory(state);
}

void register_size(int messages)
{
    auto add = [&](char const* name, void (*run)(benchmark::State&, int)) {
        std::string full = std::string(name) + "/" + std::to_string(messages);
        return benchmark::RegisterBenchmark(full.c_str(), run, messages)->Unit(benchmark::kMillisecond);
    };
    add("full_refresh", BM_FullRefresh);
    add("steady", BM_Steady);
    add("after_draft_keystroke", BM_AfterDraftKeystroke);
    // Each message stays in the document: a fixed, small number of them.
    add("after_new_message", BM_AfterNewMessage)->Iterations(messages >= 100000 ? 20 : 50);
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
