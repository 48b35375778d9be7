// Search provider build and query, and resource resolution, over chat-sized
// workloads: N messages of 8–30 words in 20 channels across 3 workspaces.

#include "src/actions/chat_search_provider.h"
#include "src/actions/resource_tree.h"
#include "src/document/message_mutations.h"
#include "src/document/presence_mutations.h"
#include "src/document/readers.h"
#include "src/document/structure_mutations.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

using namespace chat_actions;

// Draws from the caller's generator, so adding or removing a draw here changes everything
// workload() generates afterwards. Duplicates are expected: about a quarter of the 5000 words have
// one syllable, and there are only 15 of those.
std::vector<std::string> make_vocabulary(std::mt19937& rng)
{
    char const* syllables[] = { "ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "pa", "qu", "der", "ion", "ent",
        "ar" };
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string word;
        int parts = 1 + static_cast<int>(rng() % 4);
        for (int p = 0; p < parts; ++p)
            word += syllables[rng() % std::size(syllables)];
        words.push_back(word);
    }
    return words;
}

// Source records for both the search provider and the document built in document_for(). The
// vocabulary is kept so that queries can use words that the messages were made from.
struct Workload {
    std::vector<document::Category> categories;
    std::vector<document::Channel> channels;
    std::vector<document::Workspace> workspaces;
    std::vector<document::Message> messages;
    std::vector<document::Person> people;
    std::vector<std::string> vocabulary;
};

// Generates the records for n messages on first use and keeps them until the process ends. Map
// nodes don't move, so a returned reference stays valid when another size is added.
Workload const& workload(std::size_t n)
{
    static std::map<std::size_t, Workload> cache;
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    Workload w;
    // The fixed seed makes runs comparable. Messages are generated last, so a smaller workload is
    // an exact prefix of a larger one: the first 1000 messages are the same for n = 1000 and n =
    // 20000.
    std::mt19937 rng(42);
    w.vocabulary = make_vocabulary(rng);
    // Zipf-like word choice: common words are common.
    std::vector<double> weights;
    // Word i gets weight 1/(i + 1): word 0 is drawn twice as often as word 1 and 100 times as
    // often as word 99. A low vocabulary index therefore means a common word, which the query
    // benchmarks rely on.
    for (std::size_t i = 0; i < w.vocabulary.size(); ++i)
        weights.push_back(1.0 / double(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    for (int i = 0; i < 3; ++i)
        w.workspaces.push_back({ "ws_" + std::to_string(i), "Workspace " + std::to_string(i), "W", i, i });
    for (int i = 0; i < 6; ++i)
        w.categories.push_back(
            { "cat_" + std::to_string(i), "ws_" + std::to_string(i % 3), "Category " + std::to_string(i), i, false });
    // The moduli keep each channel in the same workspace as its category, because 3 divides 6:
    // channel 10 gets ws_1 and cat_4, and cat_4 is in ws_1 as well.
    for (int i = 0; i < 20; ++i)
        w.channels.push_back({ "c_" + std::to_string(i), "ws_" + std::to_string(i % 3), "cat_" + std::to_string(i % 6),
            "channel-" + w.vocabulary[rng() % 200], "topic " + w.vocabulary[rng() % 500], document::ChannelKind::Text,
            i, false, 0 });
    for (int i = 0; i < 50; ++i)
        w.people.push_back({ "u_" + std::to_string(i), "Person " + w.vocabulary[i * 7], "P", 0,
            document::PersonStatus::Online, i % 10 == 0 });
    // Ids run without gaps from m_0 to m_(n-1), so the resolve benchmarks can compute an existing
    // id from n alone. Channels take turns, which gives each n / 20 messages when n is a multiple
    // of 20.
    for (std::size_t i = 0; i < n; ++i) {
        document::Message m;
        m.id = "m_" + std::to_string(i);
        m.channel = "c_" + std::to_string(i % 20);
        m.author = "u_" + std::to_string(rng() % 50);
        m.ts = 1782477600 + static_cast<std::int64_t>(i);
        int words = 8 + static_cast<int>(rng() % 23);
        for (int k = 0; k < words; ++k) {
            if (k)
                m.text += ' ';
            m.text += w.vocabulary[pick(rng)];
        }
        w.messages.push_back(std::move(m));
    }
    return cache.emplace(n, std::move(w)).first->second;
}

void BM_BuildProvider(benchmark::State& state)
{
    auto const& w = workload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ChatSearchProvider provider(w.categories, w.channels, w.workspaces, w.messages, w.people);
        // Reading the count keeps the build from being optimized away. The provider is destroyed
        // at the end of each iteration, so its teardown is timed too.
        benchmark::DoNotOptimize(provider.indexed_count());
    }
}
BENCHMARK(BM_BuildProvider)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds one provider per size and shares it among the query benchmarks, which fetch it before
// their timed loops so that indexing isn't counted.
ChatSearchProvider const& provider_for(std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<ChatSearchProvider>> cache;
    auto& slot = cache[n];
    if (!slot) {
        auto const& w = workload(n);
        slot = std::make_unique<ChatSearchProvider>(w.categories, w.channels, w.workspaces, w.messages, w.people);
    }
    return *slot;
}

void BM_QueryOneWord(benchmark::State& state)
{
    auto const& provider = provider_for(static_cast<std::size_t>(state.range(0)));
    auto const& words = workload(static_cast<std::size_t>(state.range(0))).vocabulary;
    std::size_t found = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Cycle through common and rarer words.
        found += provider.search(words[(i++ * 37) % 400]).size();
    }
    state.counters["results"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_QueryOneWord)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_QueryThreeWords(benchmark::State& state)
{
    auto const& provider = provider_for(static_cast<std::size_t>(state.range(0)));
    auto const& words = workload(static_cast<std::size_t>(state.range(0))).vocabulary;
    std::size_t found = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // The third term is cut to three characters, so longer words become prefixes while "ka"
        // stays whole. For i = 4 the indices are 28, 52 and 12. The queries repeat after 100
        // iterations, and building the string is part of the time.
        std::string query = words[(i * 7) % 50] + " " + words[(i * 13) % 100] + " " + words[(i * 3) % 30].substr(0, 3);
        ++i;
        found += provider.search(query).size();
    }
    state.counters["results"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_QueryThreeWords)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// No generated word starts with "er", but it occurs inside many, in "der" or across "ze" + "ru",
// and in each "Person ..." name.
void BM_QueryFragment(benchmark::State& state)
{
    auto const& provider = provider_for(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.search("er"));
}
BENCHMARK(BM_QueryFragment)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ProviderResolve(benchmark::State& state)
{
    auto const& provider = provider_for(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        // The stride 7919 shares no factor with 100000, so lookups jump around the ids (0, 7919,
        // 15838) and reach each one before repeating.
        auto id = "chat.message:m_" + std::to_string((i++ * 7919) % static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(provider.resolve({ id, "open" }));
    }
}
BENCHMARK(BM_ProviderResolve)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A real document with N messages for resolving resource-tree addresses.
crdt::Document& document_for(std::size_t n)
{
    // Benchmarks of the same size share one document, so one that writes must work on a fork.
    static std::map<std::size_t, std::unique_ptr<crdt::Document>> cache;
    auto& slot = cache[n];
    if (slot)
        return *slot;
    auto const& w = workload(n);
    slot = std::make_unique<crdt::Document>();
    auto& doc = *slot;
    // Stops the program on a failed write, so nothing is measured on a partly filled document.
    auto must = [](auto result) {
        if (!result)
            base::stop("bench write failed");
    };
    // Parents are written before the records that name them: workspaces, categories, channels,
    // people, then messages.
    for (auto const& ws : w.workspaces)
        must(document::upsert_workspace(doc, ws.id, ws.name, ws.glyph, ws.color_idx, ws.order));
    for (auto const& cat : w.categories)
        must(document::upsert_category(doc, cat.id, cat.workspace, cat.name, cat.order));
    for (auto const& ch : w.channels)
        must(document::upsert_channel(doc, ch.id, ch.workspace, ch.category, ch.name, ch.topic, ch.kind, ch.order));
    for (auto const& p : w.people)
        must(document::upsert_user(doc, p.id, p.name, p.initials, p.color_idx, p.status));
    std::size_t count = 0;
    for (auto const& m : w.messages) {
        document::NewMessage record;
        record.author = m.author;
        record.ts = m.ts;
        record.text = m.text;
        must(document::insert_message(doc, m.channel, m.id, record));
        // Splits the history into many commits: 1000 messages make ten, the first of which also
        // carries the structure and people written above.
        if (++count % 100 == 0)
            doc.commit();
    }
    // Picks up the remainder when n is not a multiple of 100.
    doc.commit();
    return doc;
}

// Resolves through the free function, with no ResourceTree carried from one iteration to the next.
void resolve_bench(benchmark::State& state, std::string const& address)
{
    auto const& doc = document_for(static_cast<std::size_t>(state.range(0)));
    TreeRequest request { "u_1", "ws_0" };
    for (auto _ : state) {
        auto resource = resolve_resource(doc, request, address);
        if (!resource)
            state.SkipWithError("nothing resolved");
        benchmark::DoNotOptimize(resource);
    }
}

// The application's path: a ResourceTree that keeps its message index while
// the document is unchanged.
void tree_resolve_bench(benchmark::State& state, std::string const& address)
{
    auto const& doc = document_for(static_cast<std::size_t>(state.range(0)));
    TreeRequest request { "u_1", "ws_0" };
    // Lives across iterations but starts empty on each run, so the first resolve pays for the
    // index and its cost is averaged over the rest.
    ResourceTree tree;
    for (auto _ : state) {
        auto resource = tree.resolve(doc, request, address);
        if (!resource)
            state.SkipWithError("nothing resolved");
        benchmark::DoNotOptimize(resource);
    }
}

// For 1000 messages this is m_513, in channel c_13. The id exists only if n is at least 27.
std::string middle_message(benchmark::State const& state)
{
    return "chat.message:m_" + std::to_string(state.range(0) / 2 + 13);
}

void BM_ResolveWorkspace(benchmark::State& state)
{
    resolve_bench(state, "chat.workspace:ws_1");
}
BENCHMARK(BM_ResolveWorkspace)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ResolveChannelUncached(benchmark::State& state)
{
    resolve_bench(state, "chat.channel:c_7");
}
BENCHMARK(BM_ResolveChannelUncached)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ResolveMessageUncached(benchmark::State& state)
{
    resolve_bench(state, middle_message(state));
}
BENCHMARK(BM_ResolveMessageUncached)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ResolveChannel(benchmark::State& state)
{
    tree_resolve_bench(state, "chat.channel:c_7");
}
BENCHMARK(BM_ResolveChannel)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);
void BM_ResolveMessage(benchmark::State& state)
{
    tree_resolve_bench(state, middle_message(state));
}
BENCHMARK(BM_ResolveMessage)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The first request after a change pays for rebuilding the index.
void BM_ResolveMessageAfterChange(benchmark::State& state)
{
    // The fork keeps the read marks written below out of the cached document that other benchmarks
    // use.
    crdt::Document doc = document_for(static_cast<std::size_t>(state.range(0))).fork();
    TreeRequest request { "u_1", "ws_0" };
    ResourceTree tree;
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The increasing value makes each commit a real change. It touches a read mark in c_1, not
        // the message being resolved.
        if (!document::mark_read(doc, "c_1", "u_1", static_cast<std::int64_t>(++i)))
            base::stop("bench write failed");
        doc.commit();
        state.ResumeTiming();
        benchmark::DoNotOptimize(tree.resolve(doc, request, middle_message(state)));
    }
}
BENCHMARK(BM_ResolveMessageAfterChange)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Stays outside the unnamed namespace because it defines main().
BENCHMARK_MAIN();
