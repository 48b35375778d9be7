// Loopback figures of the QUIC media transport: throughput one way and both
// ways for 1 200-byte and 64 KiB frames, and the latency from send_frame on
// one transport to drain_frames on the other for 200-byte frames at the audio
// rate of 50 frames per second, next to the same hand-overs over plain UDP.

#include "src/calls/quic_media_transport.h"
#include "src/platform/p2p/bounded_queue.h"
#include "src/platform/p2p/wake_signal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
    // Both transports exist before the constructor body runs, since each side dials with the
    // ticket of the other.
    std::unique_ptr<QuicMediaTransport> a = make_transport();
    std::unique_ptr<QuicMediaTransport> b = make_transport();

    // Traffic both ways means a dial from each side and a warm-up in each direction; otherwise
    // only a dials and only a to b is warmed up.
    explicit Pair(bool both_ways)
    {
        a->connect_peer(*b->local_ticket());
        if (both_ways)
            b->connect_peer(*a->local_ticket());
        warm_up(*a, *b);
        if (both_ways)
            warm_up(*b, *a);
    }

    // Repeats a ten-byte frame every millisecond, as early ones may be sent before the connection
    // is up, and stops at the first arrival or after ten seconds.
    static void warm_up(QuicMediaTransport& from, QuicMediaTransport& to)
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            from.send_frame(frame_of("u_warm", 10, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!to.drain_frames().empty())
                break;
        }
        // Late warm-up frames are given 20 ms to land and are then thrown away. Left in the queue,
        // they would count as received in transfer or end the first latency sample too early.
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
    // The window applies to each route separately. sent - received is unsigned, so received must
    // not pass sent: nothing but this call's frames may reach the receivers.
    constexpr uint64_t window = 96;
    std::vector<uint64_t> sent(routes.size(), 0);
    std::vector<uint64_t> received(routes.size(), 0);
    for (;;) {
        bool done = true;
        bool progressed = false;
        for (size_t r = 0; r < routes.size(); ++r) {
            auto [from, to] = routes[r];
            // The window is tested before send_frame, so no frame is handed over without room for
            // it. A refusal moves on to draining instead of retrying at once.
            while (sent[r] < count && sent[r] - received[r] < window && from->send_frame(frame)) {
                ++sent[r];
                progressed = true;
            }
            size_t drained = to->drain_frames().size();
            received[r] += drained;
            progressed = progressed || drained > 0;
            // True only if every route has its full count. A route that finishes early sends
            // nothing more but is still drained on each pass while the others catch up.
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
    // Large frames go in smaller batches: 400 of 65536 bytes are about 26.2 MB per iteration, 4000
    // of 1200 bytes are 4.8 MB.
    uint64_t per_iteration = size >= 65536 ? 400 : 4000;
    Pair pair(both_ways);
    std::vector<std::pair<QuicMediaTransport*, QuicMediaTransport*>> routes = { { pair.a.get(), pair.b.get() } };
    if (both_ways)
        routes.emplace_back(pair.b.get(), pair.a.get());
    MediaFrame frame = frame_of("u_bench", size, 1);
    for (auto _ : state)
        transfer(routes, frame, per_iteration);
    // Both directions count towards the total, so one two-way iteration with 1200-byte frames adds
    // 8000 frames, and the rates are the sum over both routes.
    double frames = static_cast<double>(state.iterations() * per_iteration * routes.size());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(frames * static_cast<double>(size) / 1e6,
        benchmark::Counter::kIsRate);
}

void BM_OneWay(benchmark::State& state)
{
    run_throughput(state, false);
}
void BM_BothWays(benchmark::State& state)
{
    run_throughput(state, true);
}

BENCHMARK(BM_OneWay)->Arg(1200)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BothWays)->Arg(1200)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// How the receiving user-interface loop learns of frames: by sleeping on
// the transport's wake descriptor, or by draining every 20 µs.
enum class Consumer {
    WaitsOnWakeFd = 0,
    Polls = 1,
};

// 500 frames at 50 per second (10 s), each timed from just before it is sent
// until the drain that returns it; the wait for the next tick is not counted.
void measure_audio_latency(benchmark::State& state, std::function<void(uint64_t)> const& send,
    std::function<bool()> const& drain, int wake_fd)
{
    auto consumer = static_cast<Consumer>(state.range(0));
    constexpr int frames = 500;
    std::vector<double> latencies_us;
    for (auto _ : state) {
        // Only the last iteration's samples would survive; the benchmarks using this register
        // exactly one.
        latencies_us.clear();
        auto next_tick = Clock::now();
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(next_tick);
            // The next tick follows the schedule, not the current time, so delays do not add up.
            // If a frame takes 30 ms to arrive, the next one goes out at once, 10 ms behind its
            // tick.
            next_tick += std::chrono::milliseconds(20);
            auto sent_at = Clock::now();
            send(static_cast<uint64_t>(i));
            // Draining comes before waiting, so a frame that is already there costs no sleep. Any
            // arrival ends the sample; the frame is not matched to `i`, which works because one
            // frame at a time is under way.
            while (!drain()) {
                if (consumer == Consumer::Polls) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                } else {
                    // The 100 ms timeout bounds the sleep: without a wake-up the loop still goes
                    // back to draining.
                    pollfd ready { wake_fd, POLLIN, 0 };
                    ::poll(&ready, 1, 100);
                }
            }
            latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
        }
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    // With 500 sorted samples the median is index 250 and the 99th percentile index 495, the fifth
    // largest.
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
    state.counters["max_us"] = latencies_us.back();
}

void BM_AudioLatency(benchmark::State& state)
{
    Pair pair(false);
    measure_audio_latency(
        state, [&](uint64_t i) { pair.a->send_frame(frame_of("u_audio", 200, i)); },
        [&] { return !pair.b->drain_frames().empty(); }, pair.b->wake_fd());
}

BENCHMARK(BM_AudioLatency)
    ->ArgName("polling")
    ->Arg(static_cast<int>(Consumer::WaitsOnWakeFd))
    ->Arg(static_cast<int>(Consumer::Polls))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under the figures above: the same hand-overs without QUIC. The
// sending thread is woken through an eventfd as the endpoint's loop is, sends
// one plain UDP datagram over loopback, and the receiving thread, woken by
// epoll, queues it for the consumer. What remains of the latency and its tail
// here is thread wake-up on this machine.
class UdpFloor {
public:
    UdpFloor()
    {
        // The port stays zero, so bind picks a free one, and getsockname then stores the real
        // address in m_target for the sender.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_receive_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        m_send_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        socklen_t length = sizeof(address);
        if (::bind(m_receive_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || getsockname(m_receive_socket, reinterpret_cast<sockaddr*>(&m_target), &length) != 0)
            std::abort();
        m_send_wake = eventfd(0, EFD_NONBLOCK);
        m_stop = eventfd(0, EFD_NONBLOCK);
        auto signal = p2p::WakeSignal::create();
        if (!signal || m_send_wake < 0 || m_stop < 0)
            std::abort();
        m_signal = std::move(*signal);
        // Set before the threads start, because the receiving thread pushes into the queue, and
        // each wake must reach the descriptor that the consumer polls.
        m_queue.set_waker([this] { m_signal->notify(); });
        m_sender = std::thread([this] { run(m_send_wake, [this] { send_datagram(); }); });
        m_receiver = std::thread([this] { run(m_receive_socket, [this] { receive_datagrams(); }); });
    }

    ~UdpFloor()
    {
        // One write stops both threads: nobody reads m_stop, so it stays readable for both epoll
        // sets. The descriptors are closed only after the joins, when no thread can still be using
        // them.
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof(one)) < 0)
            std::abort();
        m_sender.join();
        m_receiver.join();
        for (int fd : { m_receive_socket, m_send_socket, m_send_wake, m_stop })
            close(fd);
    }

    void send()
    {
        uint64_t one = 1;
        if (write(m_send_wake, &one, sizeof(one)) < 0)
            std::abort();
    }

    bool drain()
    {
        // Cleared before the queue is emptied, so a datagram queued in between raises the signal
        // again. Clearing afterwards could wipe out the wake for an item that had just arrived.
        m_signal->clear();
        int datagram = 0;
        bool any = false;
        while (m_queue.try_pop(datagram) == p2p::PopResult::Popped)
            any = true;
        return any;
    }

    int wake_fd() const { return m_signal->fd(); }

private:
    // Body of both threads: sleeps without a timeout until its own descriptor or m_stop is
    // readable. Each call of `handle` must consume what made `fd` readable, since epoll reports it
    // again otherwise.
    void run(int fd, std::function<void()> const& handle)
    {
        int epoll = epoll_create1(0);
        for (int watched : { fd, m_stop }) {
            epoll_event event {};
            event.events = EPOLLIN;
            event.data.fd = watched;
            epoll_ctl(epoll, EPOLL_CTL_ADD, watched, &event);
        }
        for (bool stopping = false; !stopping;) {
            epoll_event events[2];
            int ready = epoll_wait(epoll, events, 2, -1);
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.fd == m_stop)
                    stopping = true;
                else
                    handle();
            }
        }
        close(epoll);
    }

    void send_datagram()
    {
        // Reading an eventfd returns the whole count and resets it, so two send() calls before
        // this thread wakes would yield one datagram. The latency loop avoids that by draining
        // each one before the next send.
        uint64_t count = 0;
        if (read(m_send_wake, &count, sizeof(count)) < 0)
            return;
        // The same 200 bytes as the payload of the frames in BM_AudioLatency, to keep the two
        // figures comparable.
        std::array<uint8_t, 200> payload {};
        sendto(m_send_socket, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&m_target),
            sizeof(m_target));
    }

    void receive_datagrams()
    {
        std::array<uint8_t, 2048> buffer {};
        // The socket does not block, so recv fails once it is empty and ends the loop. The queue
        // carries a mere token per datagram, as the consumer only asks whether something arrived.
        while (recv(m_receive_socket, buffer.data(), buffer.size(), 0) > 0)
            m_queue.try_push(1);
    }

    int m_receive_socket = -1;
    int m_send_socket = -1;
    int m_send_wake = -1;
    int m_stop = -1;
    sockaddr_in m_target {};
    std::unique_ptr<p2p::WakeSignal> m_signal;
    p2p::BoundedQueue<int> m_queue { 128 };
    std::thread m_sender;
    std::thread m_receiver;
};

void BM_UdpLoopbackFloor(benchmark::State& state)
{
    UdpFloor floor;
    measure_audio_latency(
        state, [&](uint64_t) { floor.send(); }, [&] { return floor.drain(); }, floor.wake_fd());
}

BENCHMARK(BM_UdpLoopbackFloor)
    ->ArgName("polling")
    ->Arg(static_cast<int>(Consumer::WaitsOnWakeFd))
    ->Arg(static_cast<int>(Consumer::Polls))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
