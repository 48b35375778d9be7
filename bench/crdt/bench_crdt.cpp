// The chat workload on the document engine, at N = 20 000 and 100 000
// messages: build, save, load, read everything back, single-character edits,
// and fork + concurrent inserts + merge both ways. Each N runs as one sequence
// of steps sharing its document; peak memory (VmHWM, reset per N) is reported
// with every step. Messages are committed 100 to a change, as the engine's
// peers are compared on.
//
// Beside it, the history a team's replicas actually produce: one change per
// message, reaction and edit, from 40 actors.
//   - realistic_load / realistic_save: the realistic workspace document
//     (see bench/support/realistic_workspace.h) loaded from and saved to its
//     file;
//   - realistic_apply: all of its changes applied to an empty replica, as a
//     new device's first sync does;
//   - per_change_build: the same messages as build, each its own change by
//     one of 40 actors.

#include "bench/support/realistic_workspace.h"
#include "src/platform/crdt/document.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace crdt;

constexpr int channel_count = 20;
constexpr int messages_per_change = 100;

char const* const words[] = { "the", "deploy", "is", "green", "again", "after", "we", "rolled", "back", "that",
    "config", "change", "can", "someone", "review", "my", "pull", "request", "before", "lunch", "thanks", "for",
    "quick", "fix", "on", "staging", "build", "failing", "tests", "look", "flaky", "meeting", "moved", "to", "tomorrow",
    "ok", "sounds", "good", "I'll", "check", "logs", "now", "café", "naïve", "déjà", "vu", "👍" };

std::string sentence(std::mt19937& random)
{
    std::size_t target = 60 + random() % 141;
    std::string out;
    while (out.size() < target) {
        if (!out.empty())
            out += ' ';
        out += words[random() % std::size(words)];
    }
    return out;
}

std::string channel_id(int c)
{
    return "c_channel" + std::to_string(c);
}

ObjId obj_at(Document const& doc, ObjId parent, std::string_view key)
{
    auto value = doc.get(parent, key);
    if (!value || !std::holds_alternative<ObjRef>(*value))
        return ObjId { ~std::uint64_t(0), 0 };
    return std::get<ObjRef>(*value).id;
}

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_crdt: %s failed\n", what);
        std::abort();
    }
}

void add_message(Document& doc, ObjId list, std::mt19937& random, std::string const& id, std::int64_t ts,
    bool with_reactions)
{
    ObjId message = doc.insert_object(list, doc.length(list), ObjType::Map).value();
    check(doc.put(message, "id", id).has_value(), "put id");
    check(doc.put(message, "author", "u_user" + std::to_string(random() % 50)).has_value(), "put author");
    check(doc.put(message, "ts", ts).has_value(), "put ts");
    check(doc.put(message, "edited", false).has_value(), "put edited");
    ObjId text = doc.put_object(message, "text", ObjType::Text).value();
    check(doc.splice_text(text, 0, 0, sentence(random)).has_value(), "splice");
    if (!with_reactions)
        return;
    ObjId reactions = doc.put_object(message, "reactions", ObjType::List).value();
    for (int r = 0; r < 2; ++r) {
        ObjId reaction = doc.insert_object(reactions, std::size_t(r), ObjType::Map).value();
        check(doc.put(reaction, "emoji", std::string(r ? "🎉" : "👍")).has_value(), "put emoji");
        check(doc.put(reaction, "user", "u_user" + std::to_string(random() % 50)).has_value(), "put user");
    }
}

Document build(int n)
{
    std::mt19937 random(42);
    Document doc;
    ObjId channels = doc.put_object(ObjId::root(), "channels", ObjType::Map).value();
    ObjId messages = doc.put_object(ObjId::root(), "messages", ObjType::Map).value();
    std::vector<ObjId> lists;
    for (int c = 0; c < channel_count; ++c) {
        ObjId channel = doc.put_object(channels, channel_id(c), ObjType::Map).value();
        check(doc.put(channel, "name", "channel-" + std::to_string(c)).has_value(), "put name");
        check(doc.put(channel, "topic", sentence(random)).has_value(), "put topic");
        check(doc.put(channel, "kind", std::string("text")).has_value(), "put kind");
        check(doc.put(channel, "order", std::int64_t(c)).has_value(), "put order");
        lists.push_back(doc.put_object(messages, channel_id(c), ObjType::List).value());
    }
    doc.commit("channels", 1700000000);
    for (int i = 0; i < n; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "m_%032x", i);
        add_message(doc, lists[i % channel_count], random, id, 1700000000 + i, i % 5 == 0);
        if ((i + 1) % messages_per_change == 0)
            doc.commit("messages", 1700000000 + i);
    }
    doc.commit("messages", 1700000000 + n);
    return doc;
}

// build(n) with every message its own change, written by one of 40 actors
// in turn with a few minutes between them.
Document build_per_change(int n)
{
    std::mt19937 random(42);
    std::vector<ActorId> actors(40);
    for (std::size_t a = 0; a < actors.size(); ++a)
        actors[a] = ActorId { 0x70, 0x63, static_cast<std::uint8_t>(a) };
    Document doc(actors[0]);
    ObjId channels = doc.put_object(ObjId::root(), "channels", ObjType::Map).value();
    ObjId messages = doc.put_object(ObjId::root(), "messages", ObjType::Map).value();
    std::vector<ObjId> lists;
    for (int c = 0; c < channel_count; ++c) {
        ObjId channel = doc.put_object(channels, channel_id(c), ObjType::Map).value();
        check(doc.put(channel, "name", "channel-" + std::to_string(c)).has_value(), "put name");
        check(doc.put(channel, "topic", sentence(random)).has_value(), "put topic");
        check(doc.put(channel, "kind", std::string("text")).has_value(), "put kind");
        check(doc.put(channel, "order", std::int64_t(c)).has_value(), "put order");
        lists.push_back(doc.put_object(messages, channel_id(c), ObjType::List).value());
    }
    doc.commit("channels", 1700000000);
    for (int i = 0; i < n; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "m_%032x", i);
        doc.set_actor_id(actors[random() % actors.size()]);
        add_message(doc, lists[i % channel_count], random, id, 1700000000 + 90LL * i, i % 5 == 0);
        doc.commit({}, 1700000000 + 90LL * i);
    }
    return doc;
}

struct MessageRecord {
    std::string id;
    std::string author;
    std::int64_t ts = 0;
    bool edited = false;
    std::string text;
    std::vector<std::pair<std::string, std::string>> reactions;
};

template <typename T>
T value_or(Document const& doc, ObjId obj, std::string_view key, T fallback)
{
    auto value = doc.get(obj, key);
    if (value && std::holds_alternative<T>(*value))
        return std::get<T>(std::move(*value));
    return fallback;
}

// Reads every message into `records` (emptied first). A reader keeps its
// record buffer from one read to the next, as the app's caches do: a fresh
// buffer each time would measure the kernel handing out new pages, not the
// engine.
void read_all(Document const& doc, std::vector<MessageRecord>& records)
{
    records.clear();
    ObjId messages = obj_at(doc, ObjId::root(), "messages");
    auto channels = doc.map_entries(messages);
    // Sized up front, as a reader of a whole document would: growing it
    // record by record measures the vector's moves, not the engine.
    std::size_t total = 0;
    for (auto const& [channel, list_value] : channels)
        total += doc.length(std::get<ObjRef>(list_value).id);
    records.reserve(total);
    for (auto const& [channel, list_value] : channels) {
        ObjId list = std::get<ObjRef>(list_value).id;
        for (Value const& item : doc.list_items(list)) {
            ObjId message = std::get<ObjRef>(item).id;
            MessageRecord record;
            record.id = value_or<std::string>(doc, message, "id", {});
            record.author = value_or<std::string>(doc, message, "author", {});
            record.ts = value_or<std::int64_t>(doc, message, "ts", 0);
            record.edited = value_or<bool>(doc, message, "edited", false);
            record.text = doc.text(obj_at(doc, message, "text"));
            for (Value const& reaction_value : doc.list_items(obj_at(doc, message, "reactions"))) {
                ObjId reaction = std::get<ObjRef>(reaction_value).id;
                record.reactions.emplace_back(value_or<std::string>(doc, reaction, "emoji", {}),
                    value_or<std::string>(doc, reaction, "user", {}));
            }
            records.push_back(std::move(record));
        }
    }
}

std::vector<MessageRecord> read_all(Document const& doc)
{
    std::vector<MessageRecord> records;
    read_all(doc, records);
    return records;
}

// Single-character inserts at random positions of random messages, one change each.
void edit(Document& doc, int edits, unsigned seed)
{
    std::mt19937 random(seed);
    ObjId messages = obj_at(doc, ObjId::root(), "messages");
    std::vector<ObjId> lists;
    for (int c = 0; c < channel_count; ++c)
        lists.push_back(obj_at(doc, messages, channel_id(c)));
    for (int i = 0; i < edits; ++i) {
        ObjId list = lists[random() % lists.size()];
        auto item = doc.get(list, random() % doc.length(list));
        ObjId text = obj_at(doc, std::get<ObjRef>(*item).id, "text");
        check(doc.splice_text(text, random() % (doc.length(text) + 1), 0, "x").has_value(), "edit");
        doc.commit();
    }
}

void insert_messages(Document& doc, int count, unsigned seed, char const* prefix)
{
    std::mt19937 random(seed);
    ObjId messages = obj_at(doc, ObjId::root(), "messages");
    for (int i = 0; i < count; ++i) {
        ObjId list = obj_at(doc, messages, channel_id(int(random() % channel_count)));
        add_message(doc, list, random, prefix + std::to_string(i), 1800000000 + i, i % 5 == 0);
        doc.commit();
    }
}

long peak_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What the steps of one N share: the working document (built, then replaced
// by its loaded copy) and its saved bytes.
struct Workload {
    Document doc;
    std::vector<std::uint8_t> saved;
};

std::map<int, std::unique_ptr<Workload>> g_workloads;

void report(benchmark::State& state)
{
    state.counters["peak_MB"] = double(peak_kib()) / 1024.0;
}

void BM_Build(benchmark::State& state, int n)
{
    g_workloads.clear();
    reset_peak();
    for (auto _ : state) {
        state.PauseTiming();
        g_workloads.erase(n);
        state.ResumeTiming();
        auto workload = std::make_unique<Workload>(Workload { build(n), {} });
        g_workloads[n] = std::move(workload);
    }
    report(state);
}

void BM_Save(benchmark::State& state, int n)
{
    Workload& w = *g_workloads.at(n);
    for (auto _ : state)
        w.saved = w.doc.save();
    state.counters["bytes"] = double(w.saved.size());
    report(state);
}

void BM_Load(benchmark::State& state, int n)
{
    Workload& w = *g_workloads.at(n);
    for (auto _ : state) {
        auto loaded = Document::load(w.saved);
        state.PauseTiming();
        check(loaded.has_value() && !loaded->truncated_tail, "load");
        check(loaded->document.heads() == w.doc.heads(), "loaded heads");
        w.doc = std::move(loaded->document);
        state.ResumeTiming();
    }
    report(state);
}

void BM_ReadAll(benchmark::State& state, int n)
{
    Workload& w = *g_workloads.at(n);
    std::size_t count = 0;
    std::vector<MessageRecord> records;
    for (auto _ : state) {
        read_all(w.doc, records);
        count = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    check(count == std::size_t(n), "read all");
    (void)count;
    report(state);
}

void BM_Edits(benchmark::State& state, int n)
{
    Workload& w = *g_workloads.at(n);
    unsigned seed = 1;
    for (auto _ : state)
        edit(w.doc, 2000, seed++);
    report(state);
}

void BM_ForkInsertMerge(benchmark::State& state, int n)
{
    Workload& w = *g_workloads.at(n);
    double fork_seconds = 0, insert_seconds = 0;
    std::size_t before = read_all(w.doc).size();
    for (auto _ : state) {
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        Document& a = w.doc;
        std::optional<Document> fork = a.fork();
        Document& b = *fork;
        auto forked = std::chrono::steady_clock::now();
        insert_messages(a, 1000, 7, "m_a");
        insert_messages(b, 1000, 8, "m_b");
        auto inserted = std::chrono::steady_clock::now();
        fork_seconds += std::chrono::duration<double>(forked - start).count();
        insert_seconds += std::chrono::duration<double>(inserted - forked).count();
        state.ResumeTiming();
        check(a.merge(b).has_value(), "merge a");
        check(b.merge(a).has_value(), "merge b");
        state.PauseTiming();
        check(a.heads() == b.heads(), "merged heads");
        check(read_all(a).size() == before + 2000, "merged messages");
        before += 2000;
        fork.reset();
        state.ResumeTiming();
    }
    state.counters["fork_ms"] = fork_seconds * 1000 / double(state.iterations());
    state.counters["insert_ms"] = insert_seconds * 1000 / double(state.iterations());
    report(state);
}

// The realistic document of one size: its file and, once loaded, the
// document and its changes.
struct Realistic {
    std::vector<std::uint8_t> file;
    std::optional<Document> doc;
};

std::map<int, std::unique_ptr<Realistic>> g_realistic;

// Starts a step's peak afresh: the earlier steps' documents are dropped and
// their memory handed back, so that the peak is this step's own.
void fresh_peak()
{
    g_workloads.clear();
    malloc_trim(0);
    reset_peak();
}

void BM_PerChangeBuild(benchmark::State& state, int n)
{
    g_realistic.clear();
    fresh_peak();
    std::size_t changes = 0;
    for (auto _ : state) {
        Document doc = build_per_change(n);
        state.PauseTiming();
        changes = doc.all_changes().size();
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes);
    report(state);
}

void BM_RealisticLoad(benchmark::State& state, int n)
{
    g_realistic.clear();
    auto& r = *(g_realistic[n] = std::make_unique<Realistic>());
    r.file = bench_support::read_whole_file(bench_support::realistic_workspace_file(n));
    fresh_peak();
    for (auto _ : state) {
        state.PauseTiming();
        r.doc.reset();
        state.ResumeTiming();
        auto loaded = Document::load(r.file);
        state.PauseTiming();
        check(loaded.has_value() && !loaded->truncated_tail && loaded->skipped.empty(), "realistic load");
        r.doc = std::move(loaded->document);
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(r.file.size());
    report(state);
}

void BM_RealisticSave(benchmark::State& state, int n)
{
    Realistic& r = *g_realistic.at(n);
    std::vector<std::uint8_t> saved;
    for (auto _ : state)
        saved = r.doc->save();
    state.counters["bytes"] = double(saved.size());
    report(state);
}

void BM_RealisticApply(benchmark::State& state, int n)
{
    Realistic& r = *g_realistic.at(n);
    auto changes = r.doc->all_changes();
    auto heads = r.doc->heads();
    for (auto _ : state) {
        Document replica;
        check(replica.apply_changes(changes).has_value(), "realistic apply");
        state.PauseTiming();
        check(replica.heads() == heads && replica.queued_changes() == 0, "realistic apply heads");
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes.size());
    report(state);
}

void register_realistic(int n)
{
    auto add = [n](char const* name, void (*step)(benchmark::State&, int), int iterations) {
        std::string full = std::string(name) + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(full.c_str(), step, n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
    };
    add("realistic_load", BM_RealisticLoad, 3);
    add("realistic_save", BM_RealisticSave, 3);
    add("realistic_apply", BM_RealisticApply, 1);
    add("per_change_build", BM_PerChangeBuild, n >= 100000 ? 1 : 3);
}

void register_workload(int n)
{
    auto add = [n](char const* name, void (*step)(benchmark::State&, int), int iterations) {
        std::string full = std::string(name) + "/" + std::to_string(n);
        benchmark::RegisterBenchmark(full.c_str(), step, n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations)
            ->UseRealTime();
    };
    add("build", BM_Build, 3);
    add("save", BM_Save, 3);
    add("load", BM_Load, 3);
    add("read_all", BM_ReadAll, 10);
    add("edits_2000", BM_Edits, 3);
    add("fork_insert_merge", BM_ForkInsertMerge, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Steps repeat: each build or load makes a whole document and drops the
    // one before. By default the allocator hands the dropped document's
    // memory back to the kernel and the next one faults it in again, page by
    // page, which measures the kernel rather than the engine (and comes and
    // goes with how the heap happens to be laid out). Keeping freed memory in
    // the process is what a long-running app sees anyway.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Setting that also stops glibc from raising its mmap threshold as large
    // blocks come and go; set it to the ceiling glibc would reach by itself,
    // or every large vector would be mapped and faulted in afresh.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    register_workload(20000);
    register_workload(100000);
    register_realistic(20000);
    register_realistic(100000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_workloads.clear();
    g_realistic.clear();
    return 0;
}
