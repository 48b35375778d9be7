// One pump of the application (view refresh included) over workspace
// documents of 1 000, 20 000 and 100 000 messages in 20 channels across 3
// workspaces, with replies, reactions and mentions mixed in:
//   - steady: nothing changed since the last pump (the common frame);
//   - after a new message: a peer's message arrived in another channel, so
//     the lists are rebuilt;
//   - after a draft keystroke: the local user typed one character into the
//     open channel's composer, an uncommitted change of the document;
//   - full refresh: the view refresh alone, reading every list;
//   - send: checking and inserting one message, as a SendMessage action does.
// Peak memory (VmHWM) is reported with every run.

#include "bench/support/chat_workload.h"
#include "src/core/chat_app.h"
#include "src/core/view_refresh.h"
#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

using bench_support::append_message;
using bench_support::channel_id;
using bench_support::person_id;

constexpr int kWorkspaces = 3;
constexpr int kChannels = 20;
constexpr int kPeople = 12;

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
    std::size_t target = 40 + random() % 120;
    std::string out;
    while (out.size() < target) {
        if (!out.empty())
            out += ' ';
        out += kWords[random() % std::size(kWords)];
    }
    return out;
}

// The documents are built once per size and shared by the benchmarks.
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
    for (int w = 0; w < kWorkspaces; ++w)
        check(document::upsert_workspace(doc, "ws_" + std::to_string(w), "Workspace " + std::to_string(w), "W", w, w));
    for (int p = 0; p < kPeople; ++p)
        check(document::upsert_user(doc, person_id(p), "Person " + std::to_string(p), "P", p % 8,
            document::PersonStatus::Online));
    for (int c = 0; c < kChannels; ++c)
        check(document::upsert_channel(doc, channel_id(c), "ws_" + std::to_string(c % kWorkspaces), "", "channel-" + std::to_string(c), "",
            document::ChannelKind::Text, c));
    doc.commit();
    std::vector<crdt::ObjId> lists;
    auto messages_map = doc.put_object(crdt::ObjId::root(), "messages", crdt::ObjType::Map).value();
    for (int c = 0; c < kChannels; ++c)
        lists.push_back(doc.put_object(messages_map, channel_id(c), crdt::ObjType::List).value());
    std::vector<std::vector<std::string>> top_level(kChannels);
    for (int m = 0; m < messages; ++m) {
        int c = m % kChannels;
        document::NewMessage message;
        message.author = person_id(static_cast<int>(random() % kPeople));
        message.ts = 1700000000 + m;
        message.text = sentence(random);
        auto id = "m_" + std::to_string(m);
        if (m % 5 == 4 && !top_level[c].empty())
            message.parent = top_level[c][random() % top_level[c].size()];
        if (m % 7 == 0)
            message.reactions = { { "👍", person_id(static_cast<int>(random() % kPeople)) } };
        if (m % 11 == 0)
            message.mentions = { { person_id(static_cast<int>(random() % kPeople)), 0, 3, false } };
        append_message(doc, lists[c], id, message);
        if (!message.parent)
            top_level[c].push_back(id);
        if (m % 200 == 199)
            doc.commit();
    }
    doc.commit();
    return doc;
}

std::unique_ptr<core::ChatApp> app_for(crdt::Document& doc)
{
    auto app = std::make_unique<core::ChatApp>();
    app->seed_mode = core::SeedMode::Live;
    app->presence.identity = core::LocalIdentity { person_id(0), "Person 0", "P", 0 };
    app->view.current_workspace = "ws_0";
    app->context_workspace = "ws_0";
    app->view.current_channel = channel_id(0);
    app->view.thread_parent.reset();
    app->pump(doc);
    doc.commit();
    app->pump(doc);
    return app;
}

void report_peak_memory(benchmark::State& state)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            state.counters["peak_MiB"] = std::stod(line.substr(6)) / 1024.0;
    }
}

void BM_PumpSteady(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    auto app = app_for(doc);
    for (auto _ : state)
        app->pump(doc);
    report_peak_memory(state);
}

void BM_PumpAfterNewMessage(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    auto app = app_for(doc);
    std::mt19937 random(11);
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document::NewMessage message;
        message.author = person_id(3);
        message.ts = 1800000000;
        message.text = sentence(random);
        // Into another channel of the same workspace, as a peer would.
        append_message(doc, *document::find_message_list(doc, channel_id(3)), "m_new_" + std::to_string(next++), message);
        doc.commit();
        state.ResumeTiming();
        app->pump(doc);
    }
    report_peak_memory(state);
}

void BM_PumpAfterDraftKeystroke(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    auto app = app_for(doc);
    std::string draft;
    for (auto _ : state) {
        state.PauseTiming();
        draft += draft.size() % 6 == 5 ? ' ' : 'a';
        if (draft.size() > 200)
            draft.clear();
        check(document::set_draft(doc, person_id(0), channel_id(0), draft));
        state.ResumeTiming();
        app->pump(doc);
        state.PauseTiming();
        doc.commit();
        state.ResumeTiming();
    }
    report_peak_memory(state);
}

void BM_SendMessage(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    std::mt19937 random(13);
    // Ids stay unique across the repeated runs of one size.
    static int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document::NewMessage message;
        message.author = person_id(0);
        message.ts = 1800000000;
        message.text = sentence(random);
        auto id = "m_sent_" + std::to_string(next++);
        // Every fourth send answers in a thread of the channel's first message.
        if (next % 4 == 0)
            message.parent = "m_5";
        state.ResumeTiming();
        auto verdict = document::validate_send_message(doc, channel_id(5), id, message.text.size(), message.parent, {});
        if (verdict != document::SendCheck::Ok)
            base::stop("bench: send rejected");
        check(document::insert_message(doc, channel_id(5), id, message));
        doc.commit();
    }
    report_peak_memory(state);
}

void BM_FullRefresh(benchmark::State& state)
{
    auto& doc = document_of(static_cast<int>(state.range(0)));
    core::LocalPresence presence { { person_id(0), "Person 0", "P", 0 }, {}, {}, {} };
    core::ViewLists lists;
    for (auto _ : state) {
        std::string workspace = "ws_0", context = "ws_0", channel = channel_id(0);
        core::refresh_view(doc, presence, { workspace, context, channel }, lists);
        benchmark::DoNotOptimize(lists.channel_messages.data());
    }
    report_peak_memory(state);
}

} // namespace

// The full refresh runs first, on the documents as built: the later
// benchmarks add messages to them.
BENCHMARK(BM_FullRefresh)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpSteady)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpAfterDraftKeystroke)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PumpAfterNewMessage)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendMessage)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
