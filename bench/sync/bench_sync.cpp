// Document sync on loopback between two replicas in one process:
//   message_latency: a message committed on A until it is in B's document
//     (median over the iterations, in the "median_ms" counter);
//   catch_up_1000: B restarts after A made 1 000 changes; from B's start
//     until both have the same heads, with the bytes A sent for it against
//     the size of the missing changes ("bytes_ratio").

#include "src/platform/crdt/document.h"
#include "src/platform/sync/atomic_file.h"
#include "src/platform/sync/sync_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Replica {
    fs::path dir;
    crdt::Document document;
    std::unique_ptr<docsync::SyncService> service;

    void frame()
    {
        if (!service)
            return;
        service->merge_incoming(document);
        service->push_local(document);
    }

    std::string ticket() const
    {
        auto text = docsync::read_small_file(dir / docsync::kTicketFile).value_or("");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    void start(std::string const& peers)
    {
        service.reset();
        docsync::SyncOptions options;
        options.data_dir = dir;
        options.peer_list = peers;
        options.scope = p2p::AddressScope::LoopbackOnly;
        auto created = docsync::SyncService::create(options);
        if (!created)
            std::abort();
        service = std::move(created).value();
    }
};

struct Pair {
    fs::path root;
    Replica a;
    Replica b;

    explicit Pair(std::string const& name)
    {
        root = fs::temp_directory_path() / ("bench-sync-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        a.dir = root / "a";
        b.dir = root / "b";
        a.start("");
        b.start("");
        a.start(b.ticket());
        b.start(a.ticket());
    }
    ~Pair()
    {
        a.service.reset();
        b.service.reset();
        fs::remove_all(root);
    }

    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s)
    {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            a.frame();
            b.frame();
            if (done())
                return true;
            std::vector<pollfd> fds;
            for (auto* replica : { &a, &b }) {
                if (replica->service)
                    fds.push_back({ replica->service->wake_fd(), POLLIN, 0 });
            }
            ::poll(fds.data(), fds.size(), 5);
        }
        return false;
    }

    bool converged() const { return a.document.heads() == b.document.heads(); }
};

bool has(crdt::Document const& document, std::string const& key)
{
    return document.get(crdt::ObjId::root(), key).has_value();
}

void message_latency(benchmark::State& state)
{
    Pair pair("latency");
    (void)pair.a.document.put(crdt::ObjId::root(), "warm_up", std::string("x"));
    if (!pair.run_until([&] { return has(pair.b.document, "warm_up"); }))
        state.SkipWithError("replicas did not connect");
    std::vector<double> samples;
    int index = 0;
    for (auto _ : state) {
        auto key = "m_" + std::to_string(index++);
        auto start = Clock::now();
        (void)pair.a.document.put(crdt::ObjId::root(), key, std::string("a message of ordinary length, say sixty chars"));
        pair.a.service->push_local(pair.a.document);
        while (!has(pair.b.document, key)) {
            pollfd fd { pair.b.service->wake_fd(), POLLIN, 0 };
            ::poll(&fd, 1, 50);
            pair.b.service->merge_incoming(pair.b.document);
            if (Clock::now() - start > 5s) {
                state.SkipWithError("message did not arrive");
                return;
            }
        }
        std::chrono::duration<double> elapsed = Clock::now() - start;
        samples.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count());
        // A's own loop runs between messages, as a host loop would.
        pair.a.frame();
        pair.b.frame();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
        state.counters["median_ms"] = samples[samples.size() / 2] * 1000;
}
BENCHMARK(message_latency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void catch_up_1000(benchmark::State& state)
{
    Pair pair("catchup");
    for (int i = 0; i < 200; ++i)
        (void)pair.a.document.put(crdt::ObjId::root(), "history_" + std::to_string(i), std::string(100, 'h'));
    if (!pair.run_until([&] { return pair.converged(); }))
        state.SkipWithError("replicas did not connect");
    int round = 0;
    double ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pair.b.service.reset();
        for (int i = 0; i < 1000; ++i) {
            (void)pair.a.document.put(crdt::ObjId::root(),
                "r" + std::to_string(round) + "_m_" + std::to_string(i), std::string("offline message text"));
            pair.a.frame();
        }
        ++round;
        std::size_t missing = 0;
        for (auto const& change : pair.a.document.changes_since(pair.b.document.heads()))
            missing += change.size();
        auto sent_before = pair.a.service->stats().bytes_sent;
        state.ResumeTiming();

        pair.b.start("");
        if (!pair.run_until([&] { return pair.converged(); })) {
            state.SkipWithError("catch-up did not finish");
            return;
        }

        state.PauseTiming();
        ratio = double(pair.a.service->stats().bytes_sent - sent_before) / double(missing);
        state.counters["missing_bytes"] = double(missing);
        state.ResumeTiming();
    }
    state.counters["bytes_ratio"] = ratio;
}
BENCHMARK(catch_up_1000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
