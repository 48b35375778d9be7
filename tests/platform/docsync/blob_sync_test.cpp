/*
 * Moves blobs between replicas over loopback, from a key requested in one BlobRegistry to the
 * bytes landing in that replica's store. The tests add all their replicas before starting any,
 * because start() reads the tickets that add() leaves on disk. They then pump frames with
 * run_until() until a registry state or a service counter shows the outcome. The last test puts a
 * bare p2p endpoint in the place of one replica's service, and its handler answers BlobWant frames
 * with chunks that break the rules.
 */
#include "src/platform/docsync/device_key.h"
#include "src/platform/docsync/sync_connection_handler.h"
#include "src/platform/docsync/wire.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/endpoint.h"
#include "tests/platform/docsync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

namespace docsync {
namespace {

using store::LoadState;
using testing::Replica;
using testing::ReplicaSet;

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes, and with them the
    // same key, on every run. Only the low 8 bits of each number are kept.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Puts the bytes straight into the replica's store, past its registry and service. A failed put
// marks the test as failed but still returns, with an empty key.
std::string hold(Replica& replica, std::vector<std::uint8_t> const& bytes)
{
    auto key = replica.blobs->put(bytes);
    EXPECT_TRUE(key);
    return key ? *key : std::string();
}

TEST(BlobSync, WantedBlobComesFromThePeerThatHoldsIt)
{
    ReplicaSet set("blob-fetch");
    auto& a = set.add();
    auto& b = set.add();
    auto& c = set.add();
    // C lacks the blob: if B asks it first, B must turn to A.
    set.start(a, { &b });
    set.start(b, { &a, &c });
    set.start(c, { &b });
    auto bytes = random_bytes(5'000'000, 1);
    auto key = hold(a, bytes);
    std::atomic<int> wakes = 0;
    b.registry->set_waker([&] { ++wakes; });

    // Asked for as the interface does, before the peers are connected.
    b.registry->request(key);
    ASSERT_TRUE(a.document.put(crdt::ObjId::root(), "m_a", std::string("sent beside the blob")));
    ASSERT_TRUE(set.run_until([&] { return b.registry->state(key) == LoadState::Held; }));
    EXPECT_EQ(b.blobs->get(key), bytes);
    // Comparing with a one-element list also rules out the key being reported twice.
    EXPECT_EQ(b.registry->take_arrived(), std::vector<std::string> { key });
    EXPECT_GE(wakes.load(), 1);
    // The document change travels apart from the blob and may land after it, so it gets a wait of
    // its own.
    ASSERT_TRUE(set.run_until([&] { return b.text_at("m_a") == "sent beside the blob"; }));
    EXPECT_EQ(a.service->stats().blobs_served, 1u);
    EXPECT_EQ(c.service->stats().blobs_served, 0u);
    EXPECT_EQ(b.service->stats().blobs_received, 1u);
    // Lacking a wanted blob breaks no rule, so B must not drop C for it.
    EXPECT_EQ(b.service->stats().dropped_peers, 0u);
}

// More wants than a peer is asked for at once: the rest wait their turn.
TEST(BlobSync, ManyWantedBlobsAllArrive)
{
    ReplicaSet set("blob-many");
    auto& a = set.add();
    auto& b = set.add();
    set.start(a, { &b });
    set.start(b, { &a });
    std::vector<std::string> keys;
    // Each blob has its own size and seed (20000 bytes from seed 10, 20001 from seed 11, and so
    // on), so they get different keys and none can stand in for another.
    for (unsigned i = 0; i < 3 * max_asks_per_peer; ++i)
        keys.push_back(hold(a, random_bytes(20000 + i, 10 + i)));
    // Here the session is up before the first request, so the whole batch meets a connected peer.
    ASSERT_TRUE(set.run_until([&] { return b.service->connected_peers().size() == 1; }));
    for (auto const& key : keys)
        b.registry->request(key);
    ASSERT_TRUE(set.run_until([&] {
        return std::all_of(keys.begin(), keys.end(),
            [&](auto const& key) { return b.registry->state(key) == LoadState::Held; });
    }));
    auto arrived = b.registry->take_arrived();
    // Blobs may finish in any order, so both lists are sorted. A key reported twice would still
    // fail, as the lengths would differ.
    std::sort(arrived.begin(), arrived.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(arrived, keys);
}

TEST(BlobSync, MissingKeyIsUnavailableUntilAPeerThatHoldsItConnects)
{
    ReplicaSet set("blob-missing");
    auto& a = set.add();
    auto& b = set.add();
    auto& c = set.add();
    set.start(a, { &b });
    set.start(b, { &a, &c });
    auto bytes = random_bytes(1000, 2);
    auto key = hold(c, bytes);
    // This one peer can only be A, because C has no running service yet.
    ASSERT_TRUE(set.run_until([&] { return b.service->connected_peers().size() == 1; }));
    std::atomic<int> wakes = 0;
    b.registry->set_waker([&] { ++wakes; });

    b.registry->request(key);
    ASSERT_TRUE(set.run_until([&] { return b.registry->state(key) == LoadState::Unavailable; }));
    // The waker must have run although no blob arrived.
    EXPECT_GE(wakes.load(), 1);
    EXPECT_FALSE(b.blobs->has(key));

    // The key is not requested again: C's arrival alone has to turn the Unavailable key back into
    // a wanted one.
    set.start(c, { &b });
    ASSERT_TRUE(set.run_until([&] { return b.registry->state(key) == LoadState::Held; }));
    EXPECT_EQ(b.blobs->get(key), bytes);
}

TEST(BlobSync, PeerWithAKeyNotAllowedIsServedNothing)
{
    ReplicaSet set("blob-stranger");
    auto& a = set.add();
    auto& b = set.add();
    auto& stranger = set.add();
    set.start(a, { &b });
    // The stranger knows A's ticket, but A does not list it.
    set.start(stranger, { &a });
    auto key = hold(a, random_bytes(1000, 5));
    stranger.registry->request(key);
    ASSERT_TRUE(set.run_until([&] { return a.service->stats().refused_peers > 0; }));
    // The condition never holds, so this pumps frames for the full 500 ms and gives a wrongly
    // served blob time to show up. The result is false by design and is ignored.
    set.run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_NE(stranger.registry->state(key), LoadState::Held);
    EXPECT_FALSE(stranger.blobs->has(key));
    EXPECT_EQ(a.service->stats().blobs_served, 0u);
}

// A peer with an allowed key that answers each BlobWant as told.
class BlobRogue : public p2p::ConnectionHandler {
public:
    using Answer = std::function<std::vector<std::vector<std::uint8_t>>(std::string const& key)>;

    explicit BlobRogue(Answer answer)
        : m_answer(std::move(answer))
    {
    }
    void on_established(p2p::Connection& connection) override
    {
        // Answers leave on a stream that the rogue opens itself; the streams that bring B's frames
        // are only read.
        if (auto stream = connection.open_stream(p2p::StreamDirection::Unidirectional))
            m_stream = *stream;
    }
    void on_stream_data(p2p::Connection& connection, p2p::StreamId stream, std::span<std::uint8_t const> data,
        p2p::StreamFin) override
    {
        // A frame can be split over several calls, so each stream keeps its own reader and partial
        // frames of different streams never mix.
        auto& reader = m_readers[stream];
        if (!reader.feed(data))
            return;
        while (auto frame = reader.next()) {
            if (frame->type != MessageType::BlobWant)
                continue;
            auto want = decode_blob_keys(frame->payload);
            // A BlobWant that cannot be decoded counts as one without keys and gets no answer.
            for (auto const& key : want ? want->keys : std::vector<std::string> {}) {
                for (auto& message : m_answer(key))
                    (void)connection.send(m_stream, std::move(message));
            }
        }
    }
    void on_closed(p2p::Connection&, p2p::P2pError) override { *m_closed = true; }
    std::shared_ptr<std::atomic<bool>> closed() const { return m_closed; }

private:
    Answer m_answer;
    p2p::StreamId m_stream = 0;
    std::map<p2p::StreamId, WireFrameReader> m_readers;
    // Shared, because the handler is moved into the endpoint while the test still polls the flag.
    // Atomic, because on_closed may run on a thread of the runtime.
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

TEST(BlobSync, PeerBreakingTheBlobRulesIsDroppedAndNothingIsStored)
{
    auto bytes = random_bytes(3000, 3);
    auto other = random_bytes(1000, 4);
    auto other_key = store::key_for(other);
    using Messages = std::vector<std::vector<std::uint8_t>>;
    struct Case {
        char const* name;
        BlobRogue::Answer answer;
        // True if the case must raise refused_blobs by one; the other cases must show up only as a
        // dropped peer.
        bool mismatch;
    };
    // The size case announces max_blob_bytes + 1 but carries only 1000 bytes, so the announced
    // size alone has to end the session.
    std::vector<Case> cases = {
        { "bytes that do not match the key",
            [&](std::string const& key) { return Messages { encode_blob_chunk(key, other.size(), 0, other) }; }, true },
        { "chunks out of order",
            [&](std::string const& key) {
                // Announces 2000 bytes and starts at offset 1000, so the first half is skipped.
                return Messages { encode_blob_chunk(key, 2 * other.size(), other.size(), other) };
            },
            false },
        { "a blob it was not asked for",
            [&](std::string const&) { return Messages { encode_blob_chunk(other_key, other.size(), 0, other) }; },
            false },
        { "a blob past 32 MiB",
            [&](std::string const& key) { return Messages { encode_blob_chunk(key, max_blob_bytes + 1, 0, other) }; },
            false },
    };
    ReplicaSet set("blob-rogue");
    auto& a = set.add();
    auto& b = set.add();
    auto& rogue = set.add();
    // A is listed but not started, so during the cases the rogue is the only peer that can answer
    // B.
    set.start(b, { &a, &rogue });
    auto key = hold(a, bytes);
    b.registry->request(key);

    // add() already created this key, and B lists the ticket that belongs to it, so the rogue
    // connects as an allowed peer.
    auto rogue_key = load_or_create_device_key(rogue.dir);
    ASSERT_TRUE(rogue_key);
    auto runtime = p2p::Runtime::create(2);
    p2p::EndpointOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto endpoint = p2p::Endpoint::bind(*runtime, *rogue_key, options);
    ASSERT_TRUE(endpoint);
    auto b_addr = p2p::EndpointAddr::from_json(b.ticket());
    ASSERT_TRUE(b_addr);
    for (auto const& c : cases) {
        // The counters run on across the cases, so each case is measured against its own starting
        // values.
        auto before = b.service->stats();
        auto handler = std::make_unique<BlobRogue>(c.answer);
        auto closed = handler->closed();
        // A new session makes the key wanted again, and the rogue is asked.
        (*endpoint)->connect(*b_addr, sync_protocol, std::move(handler));
        // The rogue must see the close, B must count the drop, and the key must be Unavailable,
        // which is the state the next case starts from.
        ASSERT_TRUE(set.run_until([&] {
            return closed->load() && b.service->stats().dropped_peers > before.dropped_peers
                && b.registry->state(key) == LoadState::Unavailable;
        })) << c.name;
        EXPECT_EQ(b.service->stats().refused_blobs - before.refused_blobs, c.mismatch ? 1u : 0u) << c.name;
        // The count covers the whole store, so bytes filed under an unexpected key would show as
        // well.
        EXPECT_EQ(b.blobs->blob_count(), 0u) << c.name;
        EXPECT_FALSE(b.blobs->has(other_key)) << c.name;
    }
    // The rogue's endpoint is gone before A starts, so the delivery below can only come from A.
    endpoint->reset();

    // An honest peer still delivers the key.
    set.start(a, { &b });
    ASSERT_TRUE(set.run_until([&] { return b.registry->state(key) == LoadState::Held; }));
    EXPECT_EQ(b.blobs->get(key), bytes);
}

} // namespace
} // namespace docsync
