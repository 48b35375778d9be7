/*
 * Lets endpoints in one process dial each other over loopback and watches what their handlers are
 * told. Each RecordingHandler writes to an Observed record that the test also holds: one for the
 * dialling side, and one per peer for the connections it accepts. A test dials, waits on a record
 * until a condition holds or time runs out, and then checks what was recorded. The handlers are
 * driven from elsewhere, so a record that may still change is read under its mutex.
 */
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/endpoint.h"
#include "tests/platform/p2p/recording_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace p2p {
namespace {

using namespace std::chrono_literals;

// An endpoint together with the record that the handlers for its accepted connections share.
// Several incoming connections therefore write to the same record.
struct Peer {
    std::unique_ptr<Endpoint> endpoint;
    std::shared_ptr<Observed> accepted = std::make_shared<Observed>();
};

class EndpointTest : public ::testing::Test {
protected:
    Peer make_peer(std::vector<std::string> alpns = { test_alpn }, EndpointOptions options = {})
    {
        // Set after the caller's options have come in, so that a test cannot widen the scope by
        // accident.
        options.scope = AddressScope::LoopbackOnly;
        auto key = SecretKey::generate();
        // An ASSERT would not compile here, because it returns without a value from a function
        // that has to return a Peer.
        EXPECT_TRUE(key);
        auto endpoint = Endpoint::bind(*m_runtime, *key, options);
        EXPECT_TRUE(endpoint);
        Peer peer;
        peer.endpoint = std::move(*endpoint);
        ProtocolRouter router;
        // Each handler factory holds its own reference to the record, so the record stays alive as
        // long as the router may still create handlers.
        for (auto const& alpn : alpns)
            router.accept(alpn, [observed = peer.accepted] { return std::make_unique<RecordingHandler>(observed); });
        peer.endpoint->start_router(std::move(router));
        return peer;
    }

    // The endpoints of a test share this runtime. They are locals of the test body, so they are
    // destroyed before the fixture and its runtime.
    std::unique_ptr<Runtime> m_runtime = Runtime::create(4);
};

TEST_F(EndpointTest, AddressListsLoopbackWithTheBoundPort)
{
    auto peer = make_peer();
    auto const& addr = peer.endpoint->addr();
    EXPECT_EQ(addr.id, peer.endpoint->public_key());
    ASSERT_FALSE(addr.addrs.empty());
    for (auto const& entry : addr.addrs) {
        auto parsed = SocketAddress::parse(entry.value);
        ASSERT_TRUE(parsed) << entry.value;
        EXPECT_TRUE(parsed->is_loopback());
        // A ticket with any other port would send the dialling peer to the wrong socket.
        EXPECT_EQ(parsed->port(), peer.endpoint->port());
    }
}

TEST_F(EndpointTest, DialledPeerReceivesAStreamAndBothSidesKnowEachOthersKey)
{
    auto server = make_peer();
    auto client = make_peer();
    std::vector<uint8_t> payload(3 * 1024 * 1024 + 17);
    // i * 31 alone repeats every 256 bytes. Adding i >> 12 shifts the pattern by one every 4096
    // bytes, so it repeats only after 1 MiB and a lost or swapped block becomes visible.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    auto dialled = std::make_shared<Observed>();
    client.endpoint->connect(server.endpoint->addr(), test_alpn, std::make_unique<RecordingHandler>(dialled, payload));

    // Waiting for failure as well ends the wait early when the dial is refused, and the next line
    // can then print the reason.
    ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.established || o.failed; }));
    ASSERT_TRUE(dialled->established) << to_text(*dialled->failed);
    EXPECT_EQ(dialled->remote_key, server.endpoint->public_key());
    ASSERT_TRUE(server.accepted->wait_for([](Observed& o) { return o.finished; }, 20s));
    std::lock_guard lock(server.accepted->mutex);
    EXPECT_EQ(server.accepted->remote_key, client.endpoint->public_key());
    EXPECT_TRUE(server.accepted->received == payload);
}

TEST_F(EndpointTest, RefusedDials)
{
    auto server = make_peer();
    auto impostor = SecretKey::generate();
    ASSERT_TRUE(impostor);

    struct Case {
        char const* name;
        // A function and not a value, so that each case builds its ticket, altered or not, just
        // before dialling.
        std::function<EndpointAddr()> target;
        std::string alpn;
        DialerIdentity identity;
    };
    std::vector<Case> cases = {
        { "wrong key",
            [&] {
                auto addr = server.endpoint->addr();
                // The addresses still lead to the real server, so the dial reaches it and has to
                // fail on the key that the server proves.
                addr.id = impostor->public_key();
                return addr;
            },
            test_alpn, DialerIdentity::Presented },
        { "wrong protocol", [&] { return server.endpoint->addr(); }, "vuma-other/0", DialerIdentity::Presented },
        { "no certificate", [&] { return server.endpoint->addr(); }, test_alpn, DialerIdentity::Withheld },
        { "no direct address",
            [&] {
                auto addr = server.endpoint->addr();
                // A relay entry alone gives this client nothing to dial, because it was set up
                // without relays.
                addr.addrs = { { TransportAddrKind::Relay, "https://relay.example/" } };
                return addr;
            },
            test_alpn, DialerIdentity::Presented },
    };
    for (auto const& c : cases) {
        EndpointOptions options;
        options.dialer_identity = c.identity;
        auto client = make_peer({ test_alpn }, options);
        auto dialled = std::make_shared<Observed>();
        client.endpoint->connect(c.target(), c.alpn, std::make_unique<RecordingHandler>(dialled));
        ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.established || o.failed; })) << c.name;
        EXPECT_FALSE(dialled->established) << c.name;
        EXPECT_TRUE(dialled->failed) << c.name;
        // Only these two cases fix the error value; for the others it is enough that the dial
        // fails.
        if (std::string(c.name) == "wrong key") {
            EXPECT_EQ(dialled->failed, P2pError::KeyMismatch);
        }
        if (std::string(c.name) == "no direct address") {
            EXPECT_EQ(dialled->failed, P2pError::NoDirectAddress);
        }
    }
    // All four dials went to the server's one record, so this says that none of them got as far as
    // established on its side.
    std::lock_guard lock(server.accepted->mutex);
    EXPECT_FALSE(server.accepted->established);
}

TEST_F(EndpointTest, PeerShutdownClosesTheConnection)
{
    auto client = make_peer();
    auto dialled = std::make_shared<Observed>();
    {
        // The server lives in this block alone. Its destruction at the closing brace is the
        // shutdown that the client has to notice.
        auto server = make_peer();
        client.endpoint->connect(server.endpoint->addr(), test_alpn, std::make_unique<RecordingHandler>(dialled));
        ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.established || o.failed; }));
        ASSERT_TRUE(dialled->established);
    }
    ASSERT_TRUE(dialled->wait_for([](Observed& o) { return o.closed.has_value(); }));
    EXPECT_EQ(dialled->closed, P2pError::PeerClosed);
}

// Answers every bidirectional stream with the bytes it received, reversed.
class EchoHandler : public ConnectionHandler {
public:
    void on_established(Connection&) override { }
    void on_stream_data(Connection& connection, StreamId stream, std::span<uint8_t const> data, StreamFin fin) override
    {
        // Data may arrive in pieces, and the reversed answer starts with the last byte, so nothing
        // can be sent before the stream has finished.
        m_buffer.insert(m_buffer.end(), data.begin(), data.end());
        if (fin != StreamFin::Finished)
            return;
        std::reverse(m_buffer.begin(), m_buffer.end());
        EXPECT_TRUE(connection.send(stream, m_buffer));
        EXPECT_TRUE(connection.finish(stream));
    }

private:
    std::vector<uint8_t> m_buffer;
};

// Asks its question as soon as the connection stands and leaves the recording, including that of
// the answer, to RecordingHandler. The stream is bidirectional so that the answer can come back on
// it.
class AskingHandler : public RecordingHandler {
public:
    using RecordingHandler::RecordingHandler;
    void on_established(Connection& connection) override
    {
        auto stream = connection.open_stream(StreamDirection::Bidirectional);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(connection.send(*stream, { 1, 2, 3 }));
        ASSERT_TRUE(connection.finish(*stream));
        RecordingHandler::on_established(connection);
    }
};

TEST_F(EndpointTest, StoredKeyAndBidirectionalStreamsServeOtherProtocols)
{
    auto generated = SecretKey::generate();
    // Rebuilds the key from its two stored parts, as a program would after a restart; the endpoint
    // bound to it must show the same public key.
    auto stored = SecretKey::from_parts(generated->seed(), generated->public_key());
    ASSERT_TRUE(stored);
    auto endpoint = Endpoint::bind(*m_runtime, *stored, { AddressScope::LoopbackOnly });
    ASSERT_TRUE(endpoint);
    EXPECT_EQ((*endpoint)->public_key(), generated->public_key());
    ProtocolRouter router;
    router.accept("vuma-echo/0", [] { return std::make_unique<EchoHandler>(); });
    (*endpoint)->start_router(std::move(router));

    auto client = make_peer();
    auto asked = std::make_shared<Observed>();
    client.endpoint->connect((*endpoint)->addr(), "vuma-echo/0", std::make_unique<AskingHandler>(asked));
    ASSERT_TRUE(asked->wait_for([](Observed& o) { return o.finished || o.failed; }));
    std::lock_guard lock(asked->mutex);
    // The question was 1, 2, 3, so the reversed bytes prove that the answer came from EchoHandler
    // and is not the client's own data.
    EXPECT_EQ(asked->received, (std::vector<uint8_t> { 3, 2, 1 }));
}

} // namespace
} // namespace p2p
