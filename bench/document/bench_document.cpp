// Reading and writing the workspace document at chat scale: N messages over
// 20 channels in 3 workspaces, every 5th with reactions, every 7th a thread
// reply, every 11th with a mention.

#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

constexpr int channel_count = 20;

std::string channel_id(int index)
{
    return "c_" + std::to_string(index);
}

std::unique_ptr<crdt::Document> build(int messages)
{
    auto doc = std::make_unique<crdt::Document>();
    for (int w = 0; w < 3; ++w)
        (void)document::upsert_workspace(*doc, "ws_" + std::to_string(w), "Workspace", "WS", w, w);
    for (int c = 0; c < channel_count; ++c)
        (void)document::upsert_channel(*doc, channel_id(c), "ws_" + std::to_string(c % 3), "", "channel", "topic",
            document::ChannelKind::Text, c);
    for (int u = 0; u < 12; ++u)
        (void)document::upsert_user(*doc, "u_" + std::to_string(u), "Person", "PE", u % 8, document::PersonStatus::Online);
    for (int i = 0; i < messages; ++i) {
        int channel = i % channel_count;
        document::NewMessage message;
        message.author = "u_" + std::to_string(i % 12);
        message.ts = 1782471840 + i;
        message.text = "Message number " + std::to_string(i) + " with a little more text so it looks like chat, more or less.";
        if (i % 7 == 6)
            message.parent = "m_" + std::to_string(channel);
        if (i % 5 == 0)
            message.reactions = { { "👍", "u_1" }, { "🎉", "u_2" } };
        if (i % 11 == 0)
            message.mentions = { { "u_3", 0, 4, false } };
        (void)document::insert_message(*doc, channel_id(channel), "m_" + std::to_string(i), message);
        if (i % 100 == 99)
            doc->commit();
    }
    doc->commit();
    return doc;
}

crdt::Document& fixture(int messages)
{
    static std::map<int, std::unique_ptr<crdt::Document>> docs;
    auto& slot = docs[messages];
    if (!slot)
        slot = build(messages);
    return *slot;
}

// What a view refresh reads: lists, every channel's messages, unread counts.
void BM_ReadEverything(benchmark::State& state)
{
    crdt::Document& doc = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto workspaces = document::read_workspaces(doc);
        auto channels = document::read_channels(doc);
        auto categories = document::read_categories(doc);
        auto people = document::read_people(doc);
        std::vector<document::Message> all;
        for (auto& channel : channels) {
            document::read_messages_into(doc, channel.id, all);
            channel.unread = document::unread_count(doc, channel.id, "u_0");
        }
        benchmark::DoNotOptimize(all.data());
        benchmark::DoNotOptimize(workspaces.data());
        benchmark::DoNotOptimize(categories.data());
        benchmark::DoNotOptimize(people.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEverything)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadOneChannel(benchmark::State& state)
{
    crdt::Document& doc = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto messages = document::read_messages(doc, channel_id(3));
        benchmark::DoNotOptimize(messages.data());
    }
}
BENCHMARK(BM_ReadOneChannel)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The check before every send scans all channels for a duplicate id.
void BM_ValidateSend(benchmark::State& state)
{
    crdt::Document& doc = fixture(static_cast<int>(state.range(0)));
    std::optional<std::string> parent = "m_3";
    for (auto _ : state)
        benchmark::DoNotOptimize(document::validate_send_message(doc, channel_id(3), "m_fresh", 20, parent, std::nullopt));
}
BENCHMARK(BM_ValidateSend)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A steady-state frame's writes: refreshing the local user and the read
// marker of the open channel, both of which write nothing.
void BM_SteadyFrameWrites(benchmark::State& state)
{
    crdt::Document& doc = fixture(static_cast<int>(state.range(0)));
    (void)document::refresh_user(doc, "u_0", "Person", "PE", 0, document::PersonStatus::Online);
    (void)document::mark_read(doc, channel_id(3), "u_0", 5);
    doc.commit();
    for (auto _ : state) {
        (void)document::refresh_user(doc, "u_0", "Person", "PE", 0, document::PersonStatus::Online);
        (void)document::mark_read(doc, channel_id(3), "u_0", 5);
        if (doc.has_pending())
            state.SkipWithError("a steady frame wrote something");
    }
}
BENCHMARK(BM_SteadyFrameWrites)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
