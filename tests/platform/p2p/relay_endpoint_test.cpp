/*
 * Runs pairs of endpoints against a TURN server on loopback and checks which path their traffic
 * takes and what their addresses advertise. The fixture starts the server, make_peer binds an
 * endpoint and routes accepted connections to a recorder, and the tests dial with recorders of
 * their own. Handlers report through a shared Observed that the test thread waits on. A connection
 * that is already up is used only from tasks posted to its endpoint.
 */
#include "src/platform/p2p/endpoint.h"
#include "tests/platform/p2p/recording_handler.h"
#include "tests/platform/p2p/udp_gate.h"
#include "tests/support/loopback_turn_server.h"

#include <gtest/gtest.h>

namespace p2p {
namespace {

// Endpoints on loopback with a real TURN relay between them.
class RelayEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result holds either the server or the text of why it could not start. GTEST_SKIP
        // returns from here and keeps the test body from running, so the tests can rely on m_turn
        // being set.
        auto started = test_support::LoopbackTurnServer::start();
        if (auto* reason = std::get_if<std::string>(&started))
            GTEST_SKIP() << "no TURN relay for this test: " << *reason;
        m_turn = std::move(std::get<0>(started));
    }

    // An empty password stands for the server's real one. Passing another keeps the username valid
    // and makes the password the only thing wrong.
    RelayServer relay(std::string password = {}) const
    {
        auto server = parse_relay_url(m_turn->url());
        EXPECT_TRUE(server);
        server->username = m_turn->username();
        server->password = password.empty() ? m_turn->password() : password;
        return *server;
    }

    struct Peer {
        std::unique_ptr<Endpoint> endpoint;
        std::shared_ptr<Observed> accepted = std::make_shared<Observed>();
    };

    // Port 0 lets the system pick. The relays are waited for before returning, so a test can read
    // the address straight away. The refused-relay test passes through here too, so a true result
    // means the relays have settled, not that each gave an allocation.
    Peer make_peer(std::vector<RelayServer> relays, uint16_t port = 0)
    {
        EndpointOptions options;
        options.port = port;
        options.scope = AddressScope::LoopbackOnly;
        options.relays = std::move(relays);
        auto key = SecretKey::generate();
        auto endpoint = Endpoint::bind(*m_runtime, *key, options);
        EXPECT_TRUE(endpoint);
        Peer peer;
        peer.endpoint = std::move(*endpoint);
        EXPECT_TRUE(peer.endpoint->wait_for_relays(30s));
        ProtocolRouter router;
        // The factory shares ownership of the record, so a handler can still write to it after the
        // Peer is gone. These handlers have nothing to send, so the accepting side only records.
        router.accept(test_alpn, [observed = peer.accepted] { return std::make_unique<RecordingHandler>(observed); });
        peer.endpoint->start_router(std::move(router));
        return peer;
    }

    // Takes the address by value and filters that copy, leaving the endpoint's own address as it
    // was.
    static EndpointAddr only(EndpointAddr addr, std::function<bool(TransportAddr const&)> keep)
    {
        std::erase_if(addr.addrs, [&](TransportAddr const& entry) { return !keep(entry); });
        return addr;
    }

    // Declared before m_runtime and so destroyed after it. Peers are locals of the tests and go
    // before both.
    std::unique_ptr<test_support::LoopbackTurnServer> m_turn;
    std::unique_ptr<Runtime> m_runtime = Runtime::create(4);
};

TEST_F(RelayEndpointTest, APeerReachableOnlyThroughItsRelayGetsTheWholeStream)
{
    auto server = make_peer({ relay() });
    auto client = make_peer({ relay() });
    EXPECT_TRUE(server.endpoint->relay_problems().empty()) << server.endpoint->relay_problems().front();
    auto const& addr = server.endpoint->addr();
    auto relayed = std::find_if(addr.addrs.begin(), addr.addrs.end(),
        [](TransportAddr const& entry) { return turn_relayed_address(entry).has_value(); });
    ASSERT_NE(relayed, addr.addrs.end()) << addr.to_json();
    EXPECT_NE(addr.to_json().find("{\"Relay\":\"" + m_turn->url() + "\"}"), std::string::npos);
    // The ticket names the relay, never the credentials.
    EXPECT_EQ(addr.to_json().find(m_turn->password()), std::string::npos);

    std::vector<uint8_t> payload(2 * 1024 * 1024 + 5);
    // i * 13 alone repeats every 256 bytes; i >> 10 shifts the pattern by one each KiB, so byte 0
    // is 0 but byte 1024 is 1. A KiB lost or swapped with its neighbour then breaks the
    // comparison.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    auto dialled = std::make_shared<Observed>();
    // With the Ip entries filtered out there is no direct address to dial. The handler splits the
    // 2097157 bytes into writes of 699053, 699053 and 699051.
    client.endpoint->connect(only(addr, [](TransportAddr const& entry) { return entry.kind == TransportAddrKind::Custom; }),
        test_alpn, std::make_unique<RecordingHandler>(dialled, payload));
    // Waiting for either outcome ends the test early on a failed dial, and guarantees that failed
    // is set when established is not, which the message below dereferences.
    ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.established || o.failed; }));
    ASSERT_TRUE(dialled->established) << to_text(*dialled->failed);
    EXPECT_TRUE(dialled->relayed);
    EXPECT_EQ(dialled->remote_key, server.endpoint->public_key());
    ASSERT_TRUE(server.accepted->wait_for([](Observed& o) { return o.finished; }, 30s));
    std::lock_guard lock(server.accepted->mutex);
    EXPECT_TRUE(server.accepted->relayed);
    EXPECT_TRUE(server.accepted->received == payload);
}

TEST_F(RelayEndpointTest, DirectAddressesWinAndADeadOneFallsBackToTheRelay)
{
    auto server = make_peer({ relay() });
    auto client = make_peer({ relay() });
    auto const& addr = server.endpoint->addr();

    auto direct = std::make_shared<Observed>();
    // The full address offers both kinds of path here, so a connection that is not relayed shows
    // the direct one was preferred.
    client.endpoint->connect(addr, test_alpn, std::make_unique<RecordingHandler>(direct));
    ASSERT_TRUE(direct->wait_for([](Observed& o) { return o.established || o.failed; }));
    ASSERT_TRUE(direct->established);
    EXPECT_FALSE(direct->relayed);

    // A direct address where nobody answers: the relay takes over after its
    // head start instead of after the handshake timeout.
    auto dead = addr;
    for (auto& entry : dead.addrs) {
        if (entry.kind == TransportAddrKind::Ip)
            entry.value = "127.0.0.1:9";
    }
    // Taken before the dial so that it covers the whole fallback. The wait below allows 10 s, so a
    // slow fallback would get past it and be caught by the 4 s limit.
    auto started = std::chrono::steady_clock::now();
    auto fallback = std::make_shared<Observed>();
    client.endpoint->connect(dead, test_alpn, std::make_unique<RecordingHandler>(fallback));
    ASSERT_TRUE(fallback->wait_for([](Observed& o) { return o.established || o.failed; }));
    ASSERT_TRUE(fallback->established) << to_text(*fallback->failed);
    EXPECT_TRUE(fallback->relayed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(RelayEndpointTest, ARelayedConnectionMovesToADirectPathThatOpensLater)
{
    auto server = make_peer({ relay() });
    auto client = make_peer({ relay() });
    // The server's direct address is behind a gate that drops everything
    // at first, as a NAT does before the peer has sent anything out.
    UdpGate gate(server.endpoint->port());
    auto ticket = server.endpoint->addr();
    for (auto& entry : ticket.addrs) {
        if (entry.kind == TransportAddrKind::Ip)
            entry.value = "127.0.0.1:" + std::to_string(gate.port());
    }
    auto dialled = std::make_shared<Observed>();
    client.endpoint->connect(ticket, test_alpn, std::make_unique<RecordingHandler>(dialled));
    ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.established || o.failed; }));
    ASSERT_TRUE(dialled->established) << to_text(*dialled->failed);
    ASSERT_TRUE(dialled->relayed);

    // Opened only once the connection is known to be relayed; any earlier and the dial could have
    // gone direct from the start.
    gate.open();
    // Shared with the posted tasks, since one may still run after a failed assertion has left the
    // test. The loop gives the move about ten seconds: 100 rounds of 100 ms.
    auto migrated = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 100 && !*migrated; ++i) {
        client.endpoint->post([dialled, migrated] {
            // The lock covers the pointer, which on_closed sets to null.
            std::lock_guard lock(dialled->mutex);
            if (dialled->connection && !dialled->connection->is_relayed())
                *migrated = true;
        });
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(*migrated) << "the connection stayed on the relay";

    // What is sent now goes the direct way, and arrives as such.
    std::vector<uint8_t> payload(512 * 1024, 0x5a);
    // The gate has already forwarded the packets that opened the path, so only the growth from
    // here counts. Packet overhead comes on top of the payload, hence at least its size below.
    uint64_t before = gate.forwarded_bytes();
    client.endpoint->post([dialled, payload] {
        std::lock_guard lock(dialled->mutex);
        // A failed assertion in this task leaves only the task; the test then runs into the wait
        // for finished.
        ASSERT_TRUE(dialled->connection);
        auto stream = dialled->connection->open_stream(StreamDirection::Unidirectional);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(dialled->connection->send(*stream, payload));
        ASSERT_TRUE(dialled->connection->finish(*stream));
    });
    ASSERT_TRUE(server.accepted->wait_for([](Observed& o) { return o.finished; }, 20s));
    EXPECT_GE(gate.forwarded_bytes() - before, payload.size());
    std::lock_guard lock(server.accepted->mutex);
    // Overwritten at each delivery, so this tells of the last data to arrive, while relayed keeps
    // the state at establishment.
    EXPECT_FALSE(server.accepted->relayed_at_data);
    EXPECT_EQ(server.accepted->received.size(), payload.size());
}

TEST_F(RelayEndpointTest, ARestartOnTheSamePortGetsAFreshAllocation)
{
    // A replica keeps its port across restarts, so the relay sees the same
    // client address again, and its previous allocation may linger there:
    // the new one comes, late, and the address gains it then.
    auto first = make_peer({ relay() });
    uint16_t port = first.endpoint->port();
    // Gives the first relayed address as text, or an empty string when there is none yet.
    auto relayed_of = [](EndpointAddr const& addr) {
        for (auto const& entry : addr.addrs) {
            if (auto relayed = turn_relayed_address(entry))
                return relayed->to_text();
        }
        return std::string();
    };
    ASSERT_FALSE(relayed_of(first.endpoint->addr()).empty());
    // Frees the port, which the second endpoint must bind. That one generates a new key, so the
    // port is what the two have in common.
    first.endpoint.reset();
    auto second = make_peer({ relay() }, port);
    ASSERT_EQ(second.endpoint->port(), port);
    // The address is read again on each round because the relayed entry may appear after make_peer
    // has returned.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (relayed_of(second.endpoint->addr()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(relayed_of(second.endpoint->addr()).empty());
}

TEST_F(RelayEndpointTest, ARefusedRelayIsReportedWithoutItsPasswordAndLeftOutOfTheTicket)
{
    auto peer = make_peer({ relay("not-the-password") });
    ASSERT_EQ(peer.endpoint->relay_problems().size(), 1u);
    auto problem = peer.endpoint->relay_problems().front();
    EXPECT_NE(problem.find("credentials"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("not-the-password"), std::string::npos) << problem;
    for (auto const& entry : peer.endpoint->addr().addrs)
        EXPECT_FALSE(turn_relayed_address(entry)) << entry.value;
}

} // namespace
} // namespace p2p
