// A call's media between two homes behind NAT routers, one of them
// symmetric, with a coturn relay between them (tests/support/netns_lab.h):
// each side connects to the other's ticket as a call does, and frames of
// every size arrive both ways through the relay.

#include "src/calls/quic_media_transport.h"
#include "tests/support/netns_lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace calls {
namespace {

using namespace std::chrono_literals;
using test_support::NatKind;
using test_support::NetnsLab;

std::unique_ptr<QuicMediaTransport> transport_in(NetnsLab const& lab, std::string const& ns)
{
    auto relay = p2p::parse_relay_url(lab.relay_url());
    EXPECT_TRUE(relay);
    relay->username = lab.relay_username();
    relay->password = lab.relay_password();
    QuicMediaTransportOptions options;
    options.relays = { *relay };
    std::unique_ptr<QuicMediaTransport> made;
    lab.within(ns, [&] {
        auto transport = QuicMediaTransport::create(options);
        if (transport)
            made = std::move(*transport);
    });
    if (made)
        made->wait_for_relays();
    return made;
}

MediaFrame frame(std::string const& user, uint64_t i)
{
    MediaFrame made;
    made.user = user;
    made.sequence = i;
    made.kind = static_cast<uint8_t>(i % 3);
    made.timestamp = media_timestamp_for(static_cast<MediaKind>(made.kind), i);
    made.payload.assign(i % 10 == 9 ? 200'000 : 1'000 + i, static_cast<uint8_t>(i));
    return made;
}

TEST(NatMediaTest, FramesFlowBothWaysBetweenHomesWhenOnlyTheRelayGetsThrough)
{
    auto made = NetnsLab::create({ .nat_a = NatKind::PortPreserving, .nat_b = NatKind::Symmetric });
    if (!made && made.error().unavailable)
        GTEST_SKIP() << made.error().message;
    ASSERT_TRUE(made) << made.error().message;
    auto lab = std::move(*made);
    auto a = transport_in(*lab, lab->home_a());
    auto b = transport_in(*lab, lab->home_b());
    ASSERT_TRUE(a && b) << lab->relay_log();
    auto before = lab->relay_counters();
    ASSERT_TRUE(a->connect_peer(*b->local_ticket())) << *b->local_ticket();
    ASSERT_TRUE(b->connect_peer(*a->local_ticket())) << *a->local_ticket();

    constexpr uint64_t count = 60;
    std::vector<MediaFrame> at_a;
    std::vector<MediaFrame> at_b;
    uint64_t sent_a = 0;
    uint64_t sent_b = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((at_a.size() < count || at_b.size() < count) && std::chrono::steady_clock::now() < deadline) {
        // Offered until taken: before the connection is up the queue refuses.
        if (sent_a < count && a->send_frame(frame("u_a", sent_a)))
            ++sent_a;
        if (sent_b < count && b->send_frame(frame("u_b", sent_b)))
            ++sent_b;
        for (auto& received : a->drain_frames())
            at_a.push_back(std::move(received));
        for (auto& received : b->drain_frames())
            at_b.push_back(std::move(received));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(at_b.size(), count) << "sent " << sent_a << "\n" << lab->relay_log();
    ASSERT_EQ(at_a.size(), count) << "sent " << sent_b << "\n" << lab->relay_log();
    // Frames travel on streams of their own, so they may overtake each other.
    for (auto* frames : { &at_a, &at_b })
        std::sort(frames->begin(), frames->end(),
            [](MediaFrame const& x, MediaFrame const& y) { return x.sequence < y.sequence; });
    for (uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(at_b[i].user, "u_a");
        EXPECT_EQ(at_b[i].payload, frame("u_a", i).payload) << i;
        EXPECT_EQ(at_a[i].payload, frame("u_b", i).payload) << i;
    }
    EXPECT_GT(lab->relay_counters().client_data_bytes - before.client_data_bytes, 2 * 200'000u);
}

} // namespace
} // namespace calls
