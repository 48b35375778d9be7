// Shared-content transfer on loopback between two replicas in one process,
// each with its own store on disk, on the heap the app runs with:
//   blob_transfer/<bytes>: B asks for a blob only A holds; from the request
//     until B has checked it against its key and stored it (fsync included).
//     "MB_per_s" is blob bytes over the median time.
//   message_beside_blob: a document message committed on A while a 32 MiB
//     blob streams from A to B; until the message is in B's document
//     ("median_ms"), next to the same with no blob ("idle_median_ms"). Chunks
//     go on a stream of their own, so the two should be close.

#include "src/platform/crdt/document.h"
#include "src/platform/docsync/small_file.h"
#include "src/platform/docsync/sync_service.h"
#include "src/platform/shell/large_pages.h"
#include "src/platform/store/blob_registry.h"
#include "src/platform/store/fs_blob_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One side of a transfer, with everything it keeps on disk under `dir`. The store and registry are
// created by the first start() and kept through later ones, while the service is replaced each
// time. `service` is declared last, so it is destroyed before the registry, store and document.
struct Replica {
    fs::path dir;
    crdt::Document document;
    std::shared_ptr<store::FsBlobStore> blobs;
    std::shared_ptr<store::BlobRegistry> registry;
    std::unique_ptr<docsync::SyncService> service;

    void frame()
    {
        service->merge_incoming(document);
        service->push_local(document);
    }

    // The service's ticket file without its trailing newlines, ready to be another replica's peer
    // list. A file that cannot be read gives an empty string, which start() passes on as an empty
    // peer list.
    std::string ticket() const
    {
        auto text = docsync::read_small_file(dir / docsync::ticket_file).value_or("");
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    void start(std::string const& peers)
    {
        // The old service must be gone before the new one opens the same directory. Assigning over
        // it below would destroy it only after its successor had been created.
        service.reset();
        if (!blobs) {
            auto created = store::FsBlobStore::create(dir / "blobs", store::StoreLimits {});
            if (!created)
                std::abort();
            blobs = *created;
            // The lambda holds its own shared_ptr, so the registry keeps the store alive.
            registry = std::make_shared<store::BlobRegistry>([blobs = blobs] { return blobs; });
        }
        docsync::SyncOptions options;
        options.data_dir = dir;
        options.peer_list = peers;
        options.scope = p2p::AddressScope::LoopbackOnly;
        options.blobs = blobs;
        options.blob_registry = registry;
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
    // Non-blocking, because run_until() reads it after each poll, whether or not a blob arrived.
    int arrived_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    explicit Pair(std::string const& name)
    {
        // The process id keeps runs going on at the same time apart; remove_all clears what an
        // earlier process with the same id left behind.
        root = fs::temp_directory_path() / ("bench-blob-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        a.dir = root / "a";
        b.dir = root / "b";
        // Each side needs the other's ticket, which is read from its directory after a start. So
        // both start once without peers, then start again with the ticket of the other.
        a.start("");
        b.start("");
        a.start(b.ticket());
        b.start(a.ticket());
        // Set once, after the last start, since the registry outlives restarts. An eventfd takes
        // writes of exactly eight bytes; the write makes `arrived_fd` readable and ends the poll
        // in run_until().
        b.registry->set_waker([fd = arrived_fd] {
            std::uint64_t one = 1;
            (void)::write(fd, &one, sizeof one);
        });
    }
    ~Pair()
    {
        // Both services stop before the waker's descriptor is closed and before their directories
        // are removed.
        a.service.reset();
        b.service.reset();
        ::close(arrived_fd);
        fs::remove_all(root);
    }

    // Drives both replicas on the calling thread, testing `done` after each pair of frames.
    // Returns false once `timeout` has passed without it holding.
    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = 20s)
    {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            a.frame();
            b.frame();
            if (done())
                return true;
            // The 5 ms limit bounds the wait when `done` depends on something that signals none of
            // the three descriptors.
            pollfd fds[] = { { a.service->wake_fd(), POLLIN, 0 }, { b.service->wake_fd(), POLLIN, 0 },
                { arrived_fd, POLLIN, 0 } };
            ::poll(fds, 3, 5);
            // Reading resets the eventfd's counter to zero. Left unread, it would make each later
            // poll return at once and turn the loop into a busy wait.
            std::uint64_t count = 0;
            (void)::read(arrived_fd, &count, sizeof count);
        }
        return false;
    }

    bool connected() { return !a.service->connected_peers().empty() && !b.service->connected_peers().empty(); }

    // Fresh content on A, so that B must fetch it.
    std::string put_on_a(std::size_t size, std::uint32_t seed)
    {
        std::vector<std::uint8_t> bytes(size);
        std::mt19937 random(seed);
        // Whole words only: a size that is not a multiple of four keeps one to three zero bytes at
        // its end.
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            // The generator's result type may be wider than four bytes; on a little-endian machine
            // the first four hold all 32 random bits.
            auto word = random();
            std::copy_n(reinterpret_cast<std::uint8_t const*>(&word), 4, bytes.begin() + i);
        }
        auto key = a.blobs->put(bytes);
        if (!key)
            std::abort();
        return *key;
    }

    void clear_stores()
    {
        (void)a.blobs->evict_unreferenced({});
        (void)b.blobs->evict_unreferenced({});
    }
};

// Takes a copy, so sorting leaves the caller's order alone. With five samples it returns index 2,
// the middle one; with four, also index 2, the upper of the two middle ones.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

void blob_transfer(benchmark::State& state)
{
    auto size = static_cast<std::size_t>(state.range(0));
    Pair pair("transfer");
    if (!pair.run_until([&] { return pair.connected(); }))
        state.SkipWithError("replicas did not connect");
    std::vector<double> samples;
    std::uint32_t seed = 1;
    for (auto _ : state) {
        // A new seed each round gives new content, and A stores it before the clock starts, so
        // that write is not measured.
        auto key = pair.put_on_a(size, seed++);
        auto start = Clock::now();
        pair.b.registry->request(key);
        if (!pair.run_until([&] { return pair.b.registry->state(key) == store::LoadState::Held; })) {
            // SkipWithError does not leave a range-for loop that is already running, so the return
            // is needed.
            state.SkipWithError("blob did not arrive");
            return;
        }
        std::chrono::duration<double> elapsed = Clock::now() - start;
        samples.push_back(elapsed.count());
        state.SetIterationTime(elapsed.count());
        pair.clear_stores();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // Decimal megabytes: 5'000'000 bytes with a median of 0.05 s give 100.
    state.counters["MB_per_s"] = double(size) / 1e6 / median(samples);
}
BENCHMARK(blob_transfer)
    ->Arg(256 * 1024)
    ->Arg(5'000'000)
    ->Arg(32 * 1024 * 1024)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void message_beside_blob(benchmark::State& state)
{
    Pair pair("beside");
    if (!pair.run_until([&] { return pair.connected(); }))
        state.SkipWithError("replicas did not connect");
    // Returns seconds, or -1 on timeout. `name` must be new each time: a key B already holds would
    // satisfy the wait at once.
    auto deliver = [&](std::string const& name) -> double {
        auto start = Clock::now();
        (void)pair.a.document.put(crdt::ObjId::root(), name, std::string("a message beside a blob"));
        pair.a.service->push_local(pair.a.document);
        if (!pair.run_until([&] { return pair.b.document.get(crdt::ObjId::root(), name).has_value(); }))
            return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> idle;
    std::vector<double> busy;
    std::uint32_t seed = 100;
    int index = 0;
    for (auto _ : state) {
        idle.push_back(deliver("idle_" + std::to_string(index)));
        auto key = pair.put_on_a(32 * 1024 * 1024, seed++);
        // Read before the request, so that any growth afterwards shows the blob has begun to
        // arrive.
        auto received = pair.b.service->stats().blob_bytes_received;
        pair.b.registry->request(key);
        // Once the blob is flowing.
        pair.run_until([&] { return pair.b.service->stats().blob_bytes_received > received; });
        // The index moves on only here, so one round uses the same number for its idle and busy
        // keys.
        busy.push_back(deliver("busy_" + std::to_string(index++)));
        state.SetIterationTime(busy.back());
        // Waiting for the whole blob keeps its remaining chunks out of the next round's idle
        // measurement.
        bool arrived = pair.run_until([&] { return pair.b.registry->state(key) == store::LoadState::Held; });
        if (idle.back() < 0 || busy.back() < 0 || !arrived) {
            state.SkipWithError("message or blob did not arrive");
            return;
        }
        pair.clear_stores();
    }
    state.counters["median_ms"] = median(busy) * 1000;
    state.counters["idle_median_ms"] = median(idle) * 1000;
}
BENCHMARK(message_beside_blob)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The heap the app runs with (see large_pages.h): a blob is tens of
    // megabytes of fresh memory on each side.
    shell::start_with_large_pages();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; anything still there is reported and
    // ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
