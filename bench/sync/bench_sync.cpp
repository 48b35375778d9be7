// Document sync on loopback between two replicas in one process:
//   message_latency: a message committed on A until it is in B's document
//     (median over the iterations, in the "median_ms" counter);
//   catch_up_1000: B restarts after A made 1 000 changes; from B's start
//     until both have the same heads, with the bytes A sent for it against
//     the size of the missing changes ("bytes_ratio");
//   reconnect_after_crash/restarted_sorts_lower:0|1: A runs in a process of
//     its own (this program, re-run as a peer), is killed mid-session as a
//     crash would end it, and is started again on the same data directory;
//     from the new start until B has the value the new A wrote. B never
//     learns that the old session died, so this is the time for A's new
//     connection to be let in. Both orders of the two keys, since the
//     simultaneous-dial tie-break is decided by them ("median_ms", "max_ms").

#include "src/platform/crdt/document.h"
#include "src/platform/docsync/small_file.h"
#include "src/platform/docsync/sync_hub.h"
#include "src/platform/docsync/sync_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
        auto text = docsync::read_small_file(dir / docsync::ticket_file).value_or("");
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
        (void)pair.a.document.put(crdt::ObjId::root(), key,
            std::string("a message of ordinary length, say sixty chars"));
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
            (void)pair.a.document.put(crdt::ObjId::root(), "r" + std::to_string(round) + "_m_" + std::to_string(i),
                std::string("offline message text"));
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

// This program re-run as replica A: syncs DATA_DIR with the peers, after
// writing KEY, until it is killed (or after a minute, so that nothing is
// left behind for long).
constexpr char peer_flag[] = "--sync-peer";

int run_as_peer(char const* data_dir, char const* peers, char const* key)
{
    docsync::SyncOptions options;
    options.data_dir = data_dir;
    options.peer_list = peers;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto service = docsync::SyncService::create(options);
    if (!service)
        return 2;
    crdt::Document document;
    (void)document.put(crdt::ObjId::root(), key, std::string("written after a start"));
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        (*service)->merge_incoming(document);
        (*service)->push_local(document);
        pollfd fd { (*service)->wake_fd(), POLLIN, 0 };
        ::poll(&fd, 1, 20);
    }
    return 0;
}

class PeerProcess {
public:
    PeerProcess(fs::path const& data_dir, std::string const& peers, std::string const& key)
    {
        auto self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = { self, peer_flag, data_dir.string(), peers, key };
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~PeerProcess() { kill(); }
    PeerProcess(PeerProcess const&) = delete;
    PeerProcess& operator=(PeerProcess const&) = delete;

    bool started() const { return m_pid > 0; }
    // SIGKILL: no close reaches the peer, as in a crash or a power cut.
    void kill()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

void reconnect_after_crash(benchmark::State& state)
{
    bool restarted_sorts_lower = state.range(0) != 0;
    Pair pair(std::string("reconnect-") + (restarted_sorts_lower ? "lower" : "higher"));
    // The pair's identities, but only B runs here; A is the process.
    pair.a.service.reset();
    pair.b.service.reset();
    auto key_of = [](Replica const& replica) { return p2p::EndpointAddr::from_json(replica.ticket())->id; };
    Replica* restarted = &pair.a;
    Replica* survivor = &pair.b;
    if ((key_of(*restarted).bytes < key_of(*survivor).bytes) != restarted_sorts_lower)
        std::swap(restarted, survivor);
    survivor->start(restarted->ticket());
    auto peers = survivor->ticket();

    auto process = std::make_unique<PeerProcess>(restarted->dir, peers, "start_0");
    if (!process->started() || !pair.run_until([&] { return has(survivor->document, "start_0"); })) {
        state.SkipWithError("replicas did not connect");
        return;
    }
    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        // Past first contact, as when a replica that has been syncing for a
        // while crashes.
        pair.run_until([] { return false; }, docsync::first_contact_window + 500ms);
        process->kill();
        auto key = "start_" + std::to_string(++round);
        auto start = Clock::now();
        process = std::make_unique<PeerProcess>(restarted->dir, peers, key);
        if (!pair.run_until([&] { return has(survivor->document, key); }, 40s)) {
            state.SkipWithError("the restarted replica never got back in");
            return;
        }
        std::chrono::duration<double> elapsed = Clock::now() - start;
        samples.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ms"] = samples[samples.size() / 2] * 1000;
        state.counters["max_ms"] = samples.back() * 1000;
    }
}
BENCHMARK(reconnect_after_crash)
    ->ArgName("restarted_sorts_lower")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], peer_flag) == 0)
        return run_as_peer(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
