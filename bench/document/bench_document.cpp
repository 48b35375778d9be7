// The document layer's reads and writes on realistic workspace documents of
// 1 000, 20 000 and 100 000 messages (40 people, one change each per
// message, reaction and edit). The writes are what one user action stores,
// on "general", the channel the app has open, each sealed as its own change
// the way a frame seals it:
//   - add_reaction / remove_reaction: the local user's reaction on one of
//     the channel's recent messages;
//   - send: the send check and the insert of a new message, under a fresh
//     id each time (a quarter of them thread replies);
//   - edit: the local user edits one of their own messages;
//   - mark_read: the local user's read marker moves.
// The writes run a fixed number of times: each leaves its change in the
// document, and the smallest one must not grow out of shape while measured.

#include "bench/support/realistic_workspace.h"
#include "src/document/access.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using bench_support::realistic_local_person;
constexpr std::string_view channel = bench_support::realistic_open_channel;

// One size's document and what the writes pick from. One size at a time:
// the benchmarks run size by size.
struct Fixture {
    int messages;
    crdt::Document doc;
    std::vector<std::string> recent; // the open channel's last top-level messages
    std::vector<std::string> own;    // the local user's messages there, newest last
    std::int64_t clock = 0;          // after everything in the document
    bench_support::ChatText text { 23 };
    // (message, emoji) pairs the local user has reacted with, or that a
    // benchmark used already.
    std::set<std::pair<std::string, std::string>> reacted;
    std::size_t next_reaction = 0;

    explicit Fixture(int n)
        : messages(n)
        , doc(bench_support::load_realistic_workspace(n))
    {
        for (auto const& hash : doc.heads())
            clock = std::max(clock, doc.change_info(hash)->time + 60);
        for (auto const& message : document::read_messages(doc, channel)) {
            if (!message.parent)
                recent.push_back(message.id);
            if (message.author == realistic_local_person().id)
                own.push_back(message.id);
            for (auto const& group : message.reactions) {
                if (std::find(group.users.begin(), group.users.end(), realistic_local_person().id) != group.users.end())
                    reacted.insert({ message.id, group.emoji });
            }
        }
        if (recent.size() > 200)
            recent.erase(recent.begin(), recent.end() - 200);
        if (own.empty())
            base::stop("bench: the local user never wrote in the open channel");
    }

    // A reaction the local user has not made: one of the recent messages
    // with one of the common emoji, newest messages first.
    std::pair<std::string, std::string> new_reaction()
    {
        static constexpr char const* emoji[] = { "👍", "🎉", "👀", "🙏", "✅", "🔥", "💯", "😂", "❤️", "😮", "🚀", "🤔" };
        for (std::size_t tries = 0; tries < recent.size() * std::size(emoji); ++tries) {
            std::size_t n = next_reaction++;
            std::pair<std::string, std::string> pick { recent[recent.size() - 1 - n % recent.size()],
                emoji[(n / recent.size()) % std::size(emoji)] };
            if (reacted.insert(pick).second)
                return pick;
        }
        base::stop("bench: the local user has reacted to every recent message with every emoji");
    }

    // Seals the action's writes as one change, as the frame does.
    void seal(benchmark::State& state)
    {
        if (!doc.commit({}, clock += 5))
            state.SkipWithError("the action wrote nothing");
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

void check(document::Result<void> const& result)
{
    if (!result)
        base::stop(document::describe(result.error()));
}

// What a view refresh reads: lists, every channel's messages, unread counts.
void BM_ReadEverything(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    for (auto _ : state) {
        auto workspaces = document::read_workspaces(f.doc);
        auto channels = document::read_channels(f.doc);
        auto categories = document::read_categories(f.doc);
        auto people = document::read_people(f.doc);
        std::vector<document::Message> all;
        for (auto& c : channels) {
            std::size_t first = all.size();
            document::read_messages_into(f.doc, c.id, all);
            auto top_level = document::count_top_level(std::span(all).subspan(first));
            c.unread = document::unread_from(top_level,
                document::read_marker(f.doc, c.id, realistic_local_person().id));
        }
        benchmark::DoNotOptimize(all.data());
        benchmark::DoNotOptimize(workspaces.data());
        benchmark::DoNotOptimize(categories.data());
        benchmark::DoNotOptimize(people.data());
    }
}

void BM_ReadOpenChannel(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    for (auto _ : state) {
        auto read = document::read_messages(f.doc, channel);
        benchmark::DoNotOptimize(read.data());
    }
}

void BM_AddReaction(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto const& me = realistic_local_person().id;
    for (auto _ : state) {
        state.PauseTiming();
        auto [id, emoji] = f.new_reaction();
        state.ResumeTiming();
        check(document::add_reaction(f.doc, channel, id, emoji, me));
        f.seal(state);
    }
}

void BM_RemoveReaction(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto const& me = realistic_local_person().id;
    for (auto _ : state) {
        state.PauseTiming();
        auto [id, emoji] = f.new_reaction();
        check(document::add_reaction(f.doc, channel, id, emoji, me));
        f.doc.commit({}, f.clock += 5);
        state.ResumeTiming();
        check(document::remove_reaction(f.doc, channel, id, emoji, me));
        f.seal(state);
    }
}

void BM_Send(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto people = bench_support::realistic_people();
    std::size_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto message = f.text.message(realistic_local_person(), f.clock + 5, people);
        if (++sent % 4 == 0)
            message.parent = f.recent[f.recent.size() - 1 - sent % 16];
        auto id = f.text.message_id();
        state.ResumeTiming();
        auto verdict = document::validate_send_message(f.doc, channel, id, message.text.size(), message.parent, {});
        if (verdict != document::SendCheck::Ok)
            base::stop("bench: send rejected");
        check(document::insert_message(f.doc, channel, id, message));
        f.seal(state);
        if (!message.parent) {
            state.PauseTiming();
            f.recent.push_back(id);
            state.ResumeTiming();
        }
    }
}

void BM_Edit(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    std::size_t edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The newest of the user's messages most often.
        std::size_t back = edits % 4 == 3 ? edits % f.own.size() : 0;
        auto const& id = f.own[f.own.size() - 1 - back];
        std::string text = f.text.body() + " (edit " + std::to_string(++edits) + ")";
        state.ResumeTiming();
        check(document::edit_message(f.doc, channel, id, text, f.clock + 5));
        f.seal(state);
    }
}

void BM_MarkRead(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto const& me = realistic_local_person().id;
    auto top_level = static_cast<std::int64_t>(document::count_top_level(f.doc, channel));
    std::int64_t step = 0;
    for (auto _ : state) {
        // Another message read each time.
        check(document::mark_read(f.doc, channel, me, top_level + ++step));
        f.seal(state);
    }
}

// A steady frame's writes: refreshing the local user and the read marker of
// the open channel, both of which write nothing.
void BM_SteadyFrameWrites(benchmark::State& state, int messages)
{
    auto& f = Fixture::of(messages);
    auto const& me = realistic_local_person();
    auto marker = document::read_marker(f.doc, channel, me.id);
    for (auto _ : state) {
        check(document::refresh_user(f.doc, me.id, me.name, me.initials, me.color_idx, me.status));
        check(document::mark_read(f.doc, channel, me.id, marker));
        if (f.doc.has_pending())
            state.SkipWithError("a steady frame wrote something");
    }
}

void register_size(int messages)
{
    auto add = [&](char const* name, void (*run)(benchmark::State&, int)) {
        std::string full = std::string(name) + "/" + std::to_string(messages);
        return benchmark::RegisterBenchmark(full.c_str(), run, messages);
    };
    add("read_everything", BM_ReadEverything)->Unit(benchmark::kMillisecond);
    add("read_open_channel", BM_ReadOpenChannel)->Unit(benchmark::kMillisecond);
    int writes = 200;
    add("add_reaction", BM_AddReaction)->Unit(benchmark::kMicrosecond)->Iterations(writes);
    add("remove_reaction", BM_RemoveReaction)->Unit(benchmark::kMicrosecond)->Iterations(writes);
    add("send", BM_Send)->Unit(benchmark::kMicrosecond)->Iterations(writes);
    add("edit", BM_Edit)->Unit(benchmark::kMicrosecond)->Iterations(writes);
    add("mark_read", BM_MarkRead)->Unit(benchmark::kMicrosecond)->Iterations(writes);
    add("steady_frame_writes", BM_SteadyFrameWrites)->Unit(benchmark::kMicrosecond);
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
