// Loopback figures of the QUIC media transport: throughput one way and both
// ways for 1 200-byte and 64 KiB frames, and the latency from send_frame on
// one transport to drain_frames on the other for 200-byte frames at the audio
// rate of 50 frames per second.

#include "src/calls/quic_media_transport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using calls::MediaFrame;
using calls::QuicMediaTransport;

std::unique_ptr<QuicMediaTransport> make_transport()
{
    calls::QuicMediaTransportOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto transport = QuicMediaTransport::create(std::move(options));
    if (!transport)
        std::abort();
    return std::move(*transport);
}

MediaFrame frame_of(std::string user, size_t size, uint64_t sequence)
{
    MediaFrame frame;
    frame.user = std::move(user);
    frame.payload.assign(size, 0x5a);
    frame.sequence = sequence;
    frame.kind = 1;
    frame.timestamp = calls::media_timestamp_for(calls::MediaKind::Camera, sequence);
    return frame;
}

// A connected pair, waiting until the first frame went through.
struct Pair {
    std::unique_ptr<QuicMediaTransport> a = make_transport();
    std::unique_ptr<QuicMediaTransport> b = make_transport();

    explicit Pair(bool both_ways)
    {
        a->connect_peer(*b->local_ticket());
        if (both_ways)
            b->connect_peer(*a->local_ticket());
        warm_up(*a, *b);
        if (both_ways)
            warm_up(*b, *a);
    }

    static void warm_up(QuicMediaTransport& from, QuicMediaTransport& to)
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            from.send_frame(frame_of("u_warm", 10, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!to.drain_frames().empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        to.drain_frames();
        to.drain_frames();
    }
};

// Moves `count` frames from each sender to its receiver, keeping fewer in
// flight than the receiving queue holds so none is dropped.
void transfer(std::vector<std::pair<QuicMediaTransport*, QuicMediaTransport*>> const& routes, MediaFrame const& frame,
    uint64_t count)
{
    constexpr uint64_t window = 96;
    std::vector<uint64_t> sent(routes.size(), 0);
    std::vector<uint64_t> received(routes.size(), 0);
    for (;;) {
        bool done = true;
        bool progressed = false;
        for (size_t r = 0; r < routes.size(); ++r) {
            auto [from, to] = routes[r];
            while (sent[r] < count && sent[r] - received[r] < window && from->send_frame(frame)) {
                ++sent[r];
                progressed = true;
            }
            size_t drained = to->drain_frames().size();
            received[r] += drained;
            progressed = progressed || drained > 0;
            done = done && received[r] >= count;
        }
        if (done)
            return;
        if (!progressed)
            std::this_thread::yield();
    }
}

void run_throughput(benchmark::State& state, bool both_ways)
{
    size_t size = static_cast<size_t>(state.range(0));
    uint64_t per_iteration = size >= 65536 ? 400 : 4000;
    Pair pair(both_ways);
    std::vector<std::pair<QuicMediaTransport*, QuicMediaTransport*>> routes = { { pair.a.get(), pair.b.get() } };
    if (both_ways)
        routes.emplace_back(pair.b.get(), pair.a.get());
    MediaFrame frame = frame_of("u_bench", size, 1);
    for (auto _ : state)
        transfer(routes, frame, per_iteration);
    double frames = static_cast<double>(state.iterations() * per_iteration * routes.size());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(frames * static_cast<double>(size) / 1e6, benchmark::Counter::kIsRate);
}

void BM_OneWay(benchmark::State& state) { run_throughput(state, false); }
void BM_BothWays(benchmark::State& state) { run_throughput(state, true); }

BENCHMARK(BM_OneWay)->Arg(1200)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BothWays)->Arg(1200)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_AudioLatency(benchmark::State& state)
{
    Pair pair(false);
    constexpr int frames = 500; // 10 s at 50 frames per second
    std::vector<double> latencies_us;
    for (auto _ : state) {
        latencies_us.clear();
        auto next_tick = Clock::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(next_tick);
            next_tick += std::chrono::milliseconds(20);
            auto sent_at = Clock::now();
            pair.a->send_frame(frame_of("u_audio", 200, static_cast<uint64_t>(i)));
            for (;;) {
                if (!pair.b->drain_frames().empty())
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
        }
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["max_us"] = latencies_us.back();
}

BENCHMARK(BM_AudioLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
