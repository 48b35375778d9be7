// Reading and writing the workspace document at chat scale: N messages over
// 20 channels in 3 workspaces, every 5th with two reactions, every 7th a
// thread reply, every 11th with a mention.

#include "src/document/access.h"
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
    // Messages are written in the stored layout directly: insert_message's
    // duplicate scan over every channel would make building 100 000 of them
    // quadratic, and the fixture is what is measured here, not the insert.
    auto root_messages = document::ensure_map(*doc, crdt::ObjId::root(), document::root_key::messages).value();
    std::vector<crdt::ObjId> lists;
    for (int c = 0; c < channel_count; ++c)
        lists.push_back(document::ensure_list(*doc, root_messages, channel_id(c)).value());
    for (int i = 0; i < messages; ++i) {
        crdt::ObjId list = lists[static_cast<std::size_t>(i % channel_count)];
        crdt::ObjId map = doc->insert_object(list, doc->length(list), crdt::ObjType::Map).value();
        (void)doc->put(map, "id", "m_" + std::to_string(i));
        (void)doc->put(map, "author", "u_" + std::to_string(i % 12));
        (void)doc->put(map, "ts", std::int64_t { 1782471840 + i });
        if (i % 7 == 6)
            (void)doc->put(map, "parent", "m_" + std::to_string(i % channel_count));
        (void)doc->put(map, "edited", false);
        crdt::ObjId text = doc->put_object(map, "text", crdt::ObjType::Text).value();
        (void)doc->splice_text(text, 0, 0,
            "Message number " + std::to_string(i) + " with a little more text so it looks like chat, more or less.");
        if (i % 5 == 0) {
            crdt::ObjId reactions = doc->put_object(map, "reactions", crdt::ObjType::List).value();
            for (char const* emoji : { "👍", "🎉" }) {
                crdt::ObjId entry = doc->insert_object(reactions, doc->length(reactions), crdt::ObjType::Map).value();
                (void)doc->put(entry, "emoji", std::string(emoji));
                (void)doc->put(entry, "user", std::string("u_1"));
            }
        }
        if (i % 11 == 0) {
            crdt::ObjId mentions = doc->put_object(map, "mentions", crdt::ObjType::List).value();
            crdt::ObjId entry = doc->insert_object(mentions, 0, crdt::ObjType::Map).value();
            (void)doc->put(entry, "user", std::string("u_3"));
            (void)doc->put(entry, "start", std::int64_t { 0 });
            (void)doc->put(entry, "len", std::int64_t { 4 });
            (void)doc->put(entry, "agent", false);
        }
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
            std::size_t first = all.size();
            document::read_messages_into(doc, channel.id, all);
            auto top_level = document::count_top_level(std::span(all).subspan(first));
            channel.unread = document::unread_from(top_level, document::read_marker(doc, channel.id, "u_0"));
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
