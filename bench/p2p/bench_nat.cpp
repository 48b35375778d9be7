// NAT traversal and relays, measured.
//
// BM_SetUp: two endpoints in two homes behind NAT routers with a coturn
// relay between them (tests/support/netns_lab.h; needs root): the time from
// both dialling each other until both connections are established, through
// hole punching (port-preserving NATs) and through the relay (a symmetric
// NAT), and the time binding takes to learn the public and relayed
// addresses.
//
// BM_Throughput: what relays cost the media transport, on loopback with a
// real TURN server (coturn): throughput one way with 64 KiB frames on a
// direct path without any relay configured, on a direct path with a relay
// configured (the endpoint then checks every datagram for relay traffic and
// every packet's path), and through the relay (relay to relay, four bytes
// of framing per packet, coturn forwarding every packet twice).

#include "src/calls/quic_media_transport.h"
#include "src/platform/p2p/endpoint_addr.h"
#include "src/platform/p2p/endpoint.h"
#include "tests/support/loopback_turn_server.h"
#include "tests/support/netns_lab.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using calls::MediaFrame;
using calls::QuicMediaTransport;

// The values double as the benchmark's "path" argument: BM_Throughput casts state.range(0) back to
// this type. Every value but DirectNoRelay configures a relay on both transports, and only Relayed
// makes ticket_for drop addresses.
enum class Path {
    DirectNoRelay = 0,
    DirectRelayConfigured = 1,
    Relayed = 2,
};

// The server starts on the first call, and the outcome is kept for the rest of the process, a
// failure included. The pointer is borrowed from that static; null means the start failed, with
// the reason printed on each such call.
test_support::LoopbackTurnServer* turn_server()
{
    static auto started = test_support::LoopbackTurnServer::start();
    if (auto* reason = std::get_if<std::string>(&started)) {
        std::fprintf(stderr, "bench_nat: %s\n", reason->c_str());
        return nullptr;
    }
    return std::get<0>(started).get();
}

std::unique_ptr<QuicMediaTransport> make_transport(bool with_relay)
{
    calls::QuicMediaTransportOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    if (with_relay) {
        // Dereferenced unchecked, so a caller passing with_relay must first have seen
        // turn_server() return non-null, as BM_Throughput does.
        auto* turn = turn_server();
        auto relay = p2p::parse_relay_url(turn->url());
        relay->username = turn->username();
        relay->password = turn->password();
        options.relays.push_back(*relay);
    }
    auto transport = QuicMediaTransport::create(std::move(options));
    if (!transport)
        std::abort();
    // The ticket is taken from the transport soon after this returns. Without the wait, a Relayed
    // ticket could be left with no address at all after filtering.
    if (with_relay)
        (*transport)->wait_for_relays();
    return std::move(*transport);
}

MediaFrame frame_of(size_t size, uint64_t sequence)
{
    MediaFrame frame;
    frame.user = "u_bench";
    frame.payload.assign(size, 0x5a);
    frame.sequence = sequence;
    frame.kind = 1;
    frame.timestamp = calls::media_timestamp_for(calls::MediaKind::Camera, sequence);
    return frame;
}

// The ticket with only what the path under test may use.
std::string ticket_for(QuicMediaTransport& transport, Path path)
{
    // The filter works on the parsed address list and writes it back as JSON. For Relayed only
    // relayed entries survive, so the dialling side is given no direct address; the other paths
    // pass the full list on.
    auto addr = p2p::EndpointAddr::from_json(*transport.local_ticket());
    if (path == Path::Relayed)
        std::erase_if(addr->addrs, [](p2p::TransportAddr const& entry) { return !p2p::turn_relayed_address(entry); });
    return addr->to_json();
}

// Sends until `count` frames have been drained on the other side, with at most 96 sent but not yet
// drained. After a burst of 96, a drain of 30 lets 30 more go out. Completion rests on arrivals,
// so a lost frame would keep the loop waiting.
void transfer(QuicMediaTransport& from, QuicMediaTransport& to, MediaFrame const& frame, uint64_t count)
{
    constexpr uint64_t window = 96;
    uint64_t sent = 0;
    uint64_t received = 0;
    while (received < count) {
        bool progressed = false;
        // send_frame comes last in the condition so that a frame is handed over only when the
        // window has room. A refusal ends the burst and gives the receiver its turn to drain.
        while (sent < count && sent - received < window && from.send_frame(frame)) {
            ++sent;
            progressed = true;
        }
        size_t drained = to.drain_frames().size();
        received += drained;
        if (!progressed && drained == 0)
            std::this_thread::yield();
    }
}

void BM_Throughput(benchmark::State& state)
{
    auto path = static_cast<Path>(state.range(0));
    bool with_relay = path != Path::DirectNoRelay;
    // Checked before any transport is made, because make_transport relies on a running server. The
    // direct path without a relay never starts one.
    if (with_relay && !turn_server()) {
        state.SkipWithError("no TURN server (coturn) on this machine");
        return;
    }
    auto a = make_transport(with_relay);
    auto b = make_transport(with_relay);
    a->connect_peer(ticket_for(*b, path));
    // Until the first frame is through.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // A frame sent before the connection is up may not arrive, so a small one is sent every
    // millisecond until one comes out at the other end, for ten seconds at most.
    while (Clock::now() < deadline) {
        a->send_frame(frame_of(10, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!b->drain_frames().empty())
            break;
    }
    // Warm-up frames still under way must be gone before measuring. transfer would count them as
    // received, and if received passed sent, the unsigned difference would wrap and close the
    // window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->drain_frames();

    constexpr size_t size = 65536;
    constexpr uint64_t per_iteration = 400;
    MediaFrame frame = frame_of(size, 1);
    for (auto _ : state)
        transfer(*a, *b, frame, per_iteration);
    // One iteration moves 400 * 65536 bytes, about 26.2 MB with a megabyte of 10^6 bytes. kIsRate
    // divides the total by the elapsed time, which is wall time here because work outside the
    // benchmark thread, such as coturn's, is not in its CPU time.
    double frames = static_cast<double>(state.iterations() * per_iteration);
    state.counters["MB_per_s"] = benchmark::Counter(frames * size / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Throughput)
    ->ArgName("path")
    ->Arg(static_cast<int>(Path::DirectNoRelay))
    ->Arg(static_cast<int>(Path::DirectRelayConfigured))
    ->Arg(static_cast<int>(Path::Relayed))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// Tells the dial's outcome; the benchmark waits for both.
class SetUpHandler : public p2p::ConnectionHandler {
public:
    // The outcome is 0 while pending, 1 for a direct connection, 2 for a relayed one and -1 for a
    // failed dial. It is shared and atomic because the endpoint keeps the handler while the
    // benchmark polls the value.
    explicit SetUpHandler(std::shared_ptr<std::atomic<int>> outcome)
        : m_outcome(std::move(outcome))
    {
    }
    void on_established(p2p::Connection& connection) override { *m_outcome = connection.is_relayed() ? 2 : 1; }
    void on_connect_failed(p2p::P2pError) override { *m_outcome = -1; }
    void on_stream_data(p2p::Connection&, p2p::StreamId, std::span<uint8_t const>, p2p::StreamFin) override { }
    void on_closed(p2p::Connection&, p2p::P2pError) override { }

private:
    std::shared_ptr<std::atomic<int>> m_outcome;
};

void BM_SetUp(benchmark::State& state)
{
    bool symmetric = state.range(0) == 1;
    // Home A keeps the port-preserving NAT in both runs; only home B's changes. The lab and the
    // runtime are made once and serve all iterations, while the endpoints are new each time.
    auto made = test_support::NetnsLab::create({ .nat_a = test_support::NatKind::PortPreserving,
        .nat_b = symmetric ? test_support::NatKind::Symmetric : test_support::NatKind::PortPreserving });
    if (!made) {
        state.SkipWithError(made.error().message.c_str());
        return;
    }
    auto lab = std::move(*made);
    auto relay = p2p::parse_relay_url(lab->relay_url());
    relay->username = lab->relay_username();
    relay->password = lab->relay_password();
    p2p::EndpointOptions options;
    options.relays = { *relay };
    auto runtime = p2p::Runtime::create(4);
    constexpr char alpn[] = "vuma-bench/0";
    std::vector<double> set_up_ms;
    std::vector<double> bind_ms;
    int relayed = 0;
    for (auto _ : state) {
        std::unique_ptr<p2p::Endpoint> endpoints[2];
        std::string const* homes[2] = { &lab->home_a(), &lab->home_b() };
        for (int i = 0; i < 2; ++i) {
            lab->within(*homes[i], [&] {
                // The sample covers binding plus the wait for the relay, up to five seconds. Each
                // iteration adds two samples, one per home, so ten iterations give 20.
                auto started = Clock::now();
                auto bound = p2p::Endpoint::bind(*runtime, *p2p::SecretKey::generate(), options);
                if (bound) {
                    (*bound)->wait_for_relays(std::chrono::seconds(5));
                    endpoints[i] = std::move(*bound);
                }
                bind_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            });
            if (!endpoints[i]) {
                state.SkipWithError("an endpoint could not bind in the lab");
                return;
            }
            // Both endpoints dial and both accept. Accepted connections report to an outcome
            // nobody reads, so only the two dials decide when set-up is over.
            p2p::ProtocolRouter router;
            router.accept(alpn, [] { return std::make_unique<SetUpHandler>(std::make_shared<std::atomic<int>>(0)); });
            endpoints[i]->start_router(std::move(router));
        }
        auto outcome_a = std::make_shared<std::atomic<int>>(0);
        auto outcome_b = std::make_shared<std::atomic<int>>(0);
        // Taken after both endpoints are bound and accepting, so set_up_ms leaves out binding,
        // whereas the iteration time includes it.
        auto started = Clock::now();
        endpoints[0]->connect(endpoints[1]->addr(), alpn, std::make_unique<SetUpHandler>(outcome_a));
        endpoints[1]->connect(endpoints[0]->addr(), alpn, std::make_unique<SetUpHandler>(outcome_b));
        // Polling every 200 µs limits how finely the set-up time is resolved. A failed dial is
        // non-zero too and ends the wait for its side; the test below catches both that and a
        // timeout.
        while ((*outcome_a == 0 || *outcome_b == 0) && Clock::now() - started < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (*outcome_a <= 0 || *outcome_b <= 0) {
            state.SkipWithError("the endpoints did not connect");
            return;
        }
        set_up_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        relayed += (*outcome_a == 2) + (*outcome_b == 2);
    }
    std::sort(set_up_ms.begin(), set_up_ms.end());
    std::sort(bind_ms.begin(), bind_ms.end());
    // Any failed iteration has returned by now, so neither list is empty. With ten sorted samples
    // the median is index 5, the upper of the two middle ones.
    state.counters["set_up_median_ms"] = set_up_ms[set_up_ms.size() / 2];
    state.counters["set_up_max_ms"] = set_up_ms.back();
    state.counters["bind_median_ms"] = bind_ms[bind_ms.size() / 2];
    state.counters["relayed_connections"] = relayed;
}

BENCHMARK(BM_SetUp)
    ->ArgName("symmetric")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
