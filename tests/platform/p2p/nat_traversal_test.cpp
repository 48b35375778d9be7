// Two endpoints in two homes behind NAT routers, with a coturn relay on the
// "internet" between them (tests/support/netns_lab.h). Behind NATs that keep
// a socket's port, dialling each other at once punches through and the relay
// carries nothing; behind one that gives every destination a new port, the
// connection goes through the relay. Either way the peer's key is checked
// and a stream arrives whole.

#include "src/platform/p2p/endpoint.h"
#include "tests/platform/p2p/recording_handler.h"
#include "tests/support/netns_lab.h"

#include <gtest/gtest.h>

#include <ostream>

namespace p2p {
namespace {

using test_support::NatKind;
using test_support::NetnsLab;

struct Home {
    std::unique_ptr<Endpoint> endpoint;
    std::shared_ptr<Observed> accepted = std::make_shared<Observed>();
    std::shared_ptr<Observed> dialled = std::make_shared<Observed>();
};

Home make_home(NetnsLab const& lab, std::string const& ns, Runtime& runtime)
{
    auto relay = parse_relay_url(lab.relay_url());
    EXPECT_TRUE(relay);
    relay->username = lab.relay_username();
    relay->password = lab.relay_password();
    EndpointOptions options;
    options.relays = { *relay };
    Home home;
    // The socket and the interface list are the namespace's; the endpoint's
    // threads may live anywhere afterwards.
    EXPECT_TRUE(lab.within(ns, [&] {
        auto key = SecretKey::generate();
        auto endpoint = Endpoint::bind(runtime, *key, options);
        if (endpoint)
            home.endpoint = std::move(*endpoint);
    }));
    if (!home.endpoint)
        return home;
    EXPECT_TRUE(home.endpoint->wait_for_relays(10s));
    ProtocolRouter router;
    router.accept(test_alpn, [observed = home.accepted] { return std::make_unique<RecordingHandler>(observed); });
    home.endpoint->start_router(std::move(router));
    return home;
}

bool lists(EndpointAddr const& addr, std::string const& ip)
{
    for (auto const& entry : addr.addrs) {
        if (entry.kind == TransportAddrKind::Ip && entry.value.rfind(ip + ":", 0) == 0)
            return true;
    }
    return false;
}

struct Case {
    char const* name;
    NatKind nat_a;
    NatKind nat_b;
    bool relayed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

class NatTraversalTest : public ::testing::TestWithParam<Case> { };

TEST_P(NatTraversalTest, PeersDiallingEachOtherConnectDirectlyWhereTheNatsAllowAndThroughTheRelayElsewhere)
{
    auto const& c = GetParam();
    auto made = NetnsLab::create({ .nat_a = c.nat_a, .nat_b = c.nat_b });
    if (!made && made.error().unavailable)
        GTEST_SKIP() << made.error().message;
    ASSERT_TRUE(made) << made.error().message;
    auto lab = std::move(*made);
    auto runtime = Runtime::create(4);
    auto a = make_home(*lab, lab->home_a(), *runtime);
    auto b = make_home(*lab, lab->home_b(), *runtime);
    ASSERT_TRUE(a.endpoint && b.endpoint);
    ASSERT_TRUE(a.endpoint->relay_problems().empty()) << a.endpoint->relay_problems().front() << lab->relay_log();
    ASSERT_TRUE(b.endpoint->relay_problems().empty()) << b.endpoint->relay_problems().front();
    // Each ticket lists the home's own address, the public one its router
    // showed the relay, and the relayed one.
    auto ticket_a = a.endpoint->addr();
    auto ticket_b = b.endpoint->addr();
    EXPECT_TRUE(lists(ticket_a, lab->home_a_address())) << ticket_a.to_json();
    EXPECT_TRUE(lists(ticket_a, lab->public_address_a())) << ticket_a.to_json();
    EXPECT_TRUE(lists(ticket_b, lab->public_address_b())) << ticket_b.to_json();
    for (auto const* ticket : { &ticket_a, &ticket_b })
        EXPECT_TRUE(std::any_of(ticket->addrs.begin(), ticket->addrs.end(),
            [](TransportAddr const& entry) { return turn_relayed_address(entry).has_value(); }))
            << ticket->to_json();

    auto before = lab->relay_counters();
    std::vector<uint8_t> payload(256 * 1024);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    a.endpoint->connect(ticket_b, test_alpn, std::make_unique<RecordingHandler>(a.dialled, payload));
    b.endpoint->connect(ticket_a, test_alpn, std::make_unique<RecordingHandler>(b.dialled));
    for (auto* side : { &a, &b }) {
        ASSERT_TRUE(side->dialled->wait_for([](Observed& o) { return o.established || o.failed; }, 20s));
        ASSERT_TRUE(side->dialled->established) << to_text(*side->dialled->failed) << "\n" << lab->relay_log();
    }
    EXPECT_EQ(a.dialled->remote_key, b.endpoint->public_key());
    EXPECT_EQ(b.dialled->remote_key, a.endpoint->public_key());
    EXPECT_EQ(a.dialled->relayed, c.relayed);
    EXPECT_EQ(b.dialled->relayed, c.relayed);
    ASSERT_TRUE(b.accepted->wait_for([](Observed& o) { return o.finished; }, 20s));
    {
        std::lock_guard lock(b.accepted->mutex);
        EXPECT_TRUE(b.accepted->received == payload);
    }
    auto after = lab->relay_counters();
    if (c.relayed) {
        EXPECT_GT(after.client_data_bytes - before.client_data_bytes, payload.size());
    } else {
        EXPECT_EQ(after.client_data_packets, before.client_data_packets);
        EXPECT_EQ(after.relay_port_packets, before.relay_port_packets);
    }
}

INSTANTIATE_TEST_SUITE_P(Nats, NatTraversalTest,
    ::testing::Values(Case { "PortPreserving", NatKind::PortPreserving, NatKind::PortPreserving, false },
        Case { "OneSymmetric", NatKind::PortPreserving, NatKind::Symmetric, true },
        Case { "BothSymmetric", NatKind::Symmetric, NatKind::Symmetric, true }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace p2p
