/*
 * Exercises the QUIC media transport over loopback connections inside one process, both between
 * complete transports and against hand-built peers that use p2p::Endpoint directly. A test usually
 * passes one side's ticket to the other side's connect_peer, sends frames, and polls the receiving
 * side under a deadline, because connecting and delivery go on in the background. The frames come
 * from a generator that depends only on user and index, so a receiver can rebuild what it expects
 * instead of keeping what was sent. The final test leaves the network aside and checks how
 * environment variables select the transport.
 */
#include "src/calls/media_accept_handler.h"
#include "src/calls/quic_media_transport.h"
#include "src/calls/simulated_media_transport.h"
#include "src/platform/p2p/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>

namespace calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives a null pointer after a recorded failure when creation fails. EXPECT does not end the
// calling test, so callers that could meet a null assert on the pointer first.
std::unique_ptr<QuicMediaTransport> make_transport(QuicMediaTransportOptions options = {})
{
    // Set after the caller's options arrive, so it overrides whatever scope they carried.
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto transport = QuicMediaTransport::create(std::move(options));
    EXPECT_TRUE(transport);
    return transport ? std::move(*transport) : nullptr;
}

// Frame i of a test stream: every kind, sizes from empty to the 2 MiB limit.
MediaFrame test_frame(std::string const& user, uint64_t i)
{
    MediaFrame frame;
    frame.user = user;
    frame.sequence = i;
    frame.kind = static_cast<uint8_t>(i % 3);
    frame.timestamp = media_timestamp_for(static_cast<MediaKind>(frame.kind), i);
    // Index 0 gives an empty payload and index 36 gives 36 * 37 % 1300 = 32 bytes. Index 50 gives
    // 65536 bytes and index 999 the largest payload allowed, so a test needs at least 1000 frames
    // to reach that limit.
    size_t size = i % 1000 == 999 ? max_media_payload_bytes : i % 100 == 50 ? 65536 : (i * 37) % 1300;
    frame.payload.resize(size);
    // Marks every 97th byte only, which keeps large frames cheap to build; the marks start at a
    // value taken from i, so neighbouring frames differ in content as well as in sequence.
    for (size_t k = 0; k < size; k += 97)
        frame.payload[k] = static_cast<uint8_t>(i + k);
    return frame;
}

// Drains until the predicate holds or the deadline passes.
template <typename Predicate>
bool drain_until(MediaTransport& transport, std::vector<MediaFrame>& into, Predicate done,
    std::chrono::seconds timeout = 20s)
{
    auto deadline = Clock::now() + timeout;
    // The predicate is tested before each drain, so frames that arrive between the last drain and
    // the moment it turns true stay in the transport. A caller that needs them must drain once
    // more.
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        auto drained = transport.drain_frames();
        if (drained.empty())
            std::this_thread::sleep_for(200us);
        for (auto& frame : drained)
            into.push_back(std::move(frame));
    }
    return true;
}

TEST(QuicMediaTransportTest, TenThousandFramesArriveCompleteAndInOrder)
{
    auto sender = make_transport();
    auto receiver = make_transport();
    ASSERT_TRUE(sender && receiver);
    ASSERT_TRUE(sender->connect_peer(*receiver->local_ticket()));

    constexpr uint64_t count = 10'000;
    // Keep fewer frames in flight than the receiving queue holds, as a
    // receiver that keeps up would: then nothing may be lost.
    constexpr uint64_t window = 64;
    std::vector<MediaFrame> received;
    uint64_t sent = 0;
    auto deadline = Clock::now() + 120s;
    while (received.size() < count && Clock::now() < deadline) {
        bool progressed = false;
        // The window is checked before send_frame is called, and a refused send leaves sent
        // unchanged, so the same index is tried again on the next pass and the sequence keeps no
        // gap.
        while (sent < count && sent - received.size() < window && sender->send_frame(test_frame("u_a", sent))) {
            ++sent;
            progressed = true;
        }
        for (auto& frame : receiver->drain_frames()) {
            // The number received so far is the index expected next, so a lost, repeated or
            // reordered frame fails at the first position where it shows.
            ASSERT_EQ(frame, test_frame("u_a", received.size())) << "frame " << received.size();
            received.push_back(std::move(frame));
            progressed = true;
        }
        if (!progressed)
            std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(received.size(), count);
}

TEST(QuicMediaTransportTest, FullMeshOfThree)
{
    std::vector<std::unique_ptr<QuicMediaTransport>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(make_transport());
    for (auto& peer : peers) {
        // Both ends of each pair dial each other, and dialling one's own ticket must be refused.
        // The exact frame counts below therefore also show that the double dialling delivers
        // nothing twice.
        for (auto& other : peers)
            EXPECT_EQ(peer->connect_peer(*other->local_ticket()), peer != other);
    }
    constexpr uint64_t count = 40;
    std::vector<std::vector<MediaFrame>> received(3);
    auto deadline = Clock::now() + 30s;
    uint64_t sent = 0;
    while (Clock::now() < deadline) {
        if (sent < count) {
            for (int i = 0; i < 3; ++i)
                peers[i]->send_frame(test_frame("u_" + std::to_string(i), sent));
            ++sent;
        }
        bool complete = true;
        for (int i = 0; i < 3; ++i) {
            for (auto& frame : peers[i]->drain_frames())
                received[i].push_back(std::move(frame));
            // Each peer expects 40 frames from each of the two others, 80 in all. A surplus never
            // equals that number, so it runs into the deadline and fails the size check
            // afterwards.
            complete = complete && received[i].size() == 2 * count;
        }
        if (complete)
            break;
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(received[i].size(), 2 * count) << "peer " << i;
        // Counts per sender, each starting at 0 on first use: order is required within one
        // sender's frames, while the two senders may interleave freely.
        std::map<std::string, uint64_t> next;
        for (auto const& frame : received[i]) {
            EXPECT_NE(frame.user, "u_" + std::to_string(i));
            EXPECT_EQ(frame, test_frame(frame.user, next[frame.user]++));
        }
        EXPECT_EQ(next.size(), 2u);
    }
}

// A consumer that drains only when the wake descriptor says so, as the
// user-interface loop does, must get every frame: no wake-up may be lost,
// also when more frames wait than one drain hands out.
TEST(QuicMediaTransportTest, WakeDescriptorIsReadableWhileFramesWait)
{
    auto sender = make_transport();
    auto receiver = make_transport();
    ASSERT_TRUE(sender && receiver);
    int fd = receiver->wake_fd();
    ASSERT_GE(fd, 0);
    // A timeout of 0 only looks at the descriptor's present state, which is how the test checks
    // that it is not readable.
    auto wait_readable = [fd](int timeout_ms) {
        pollfd entry { fd, POLLIN, 0 };
        return ::poll(&entry, 1, timeout_ms) == 1;
    };
    EXPECT_FALSE(wait_readable(0));
    ASSERT_TRUE(sender->connect_peer(*receiver->local_ticket()));

    // Warm-up frame: the connection is up once one arrives.
    std::vector<MediaFrame> received;
    // Results of send_frame are ignored here because the connection may not be up yet. At 20 ms a
    // try, 500 tries allow about ten seconds.
    for (uint64_t i = 0; received.empty() && i < 500; ++i) {
        sender->send_frame(test_frame("u_warm", i));
        if (wait_readable(20))
            received = receiver->drain_frames();
    }
    ASSERT_FALSE(received.empty());
    // Gives late warm-up frames time to arrive, so that the loop below removes them and they are
    // not counted among the frames of the main run.
    std::this_thread::sleep_for(100ms);
    while (!receiver->drain_frames().empty()) { }
    EXPECT_FALSE(wait_readable(0));

    // More than one drain's worth, queued before the first drain.
    constexpr uint64_t count = max_drained_frames + 36;
    for (uint64_t i = 0; i < count; ++i)
        ASSERT_TRUE(sender->send_frame(test_frame("u_a", i)));
    std::this_thread::sleep_for(200ms);
    received.clear();
    while (received.size() < count) {
        ASSERT_TRUE(wait_readable(10'000)) << "after " << received.size() << " frames";
        for (auto& frame : receiver->drain_frames())
            received.push_back(std::move(frame));
    }
    EXPECT_EQ(received.size(), count);
    EXPECT_EQ(received.back(), test_frame("u_a", count - 1));
    EXPECT_FALSE(wait_readable(0));
    EXPECT_EQ(SimulatedMediaTransport().wake_fd(), -1);
}

TEST(QuicMediaTransportTest, ConnectPeerRules)
{
    auto local = make_transport();
    auto remote = make_transport();
    EXPECT_TRUE(local->is_networked());
    auto ticket = local->local_ticket();
    ASSERT_TRUE(ticket);
    auto addr = p2p::EndpointAddr::from_json(*ticket);
    ASSERT_TRUE(addr);
    EXPECT_FALSE(addr->addrs.empty());

    // A transport's own ticket, a simulated address and a JSON ticket with a bad id and no
    // addresses are all refused, and none of them may leave a peer behind.
    EXPECT_FALSE(local->connect_peer(*ticket));
    EXPECT_FALSE(local->connect_peer("sim://local"));
    EXPECT_FALSE(local->connect_peer("{\"id\":\"00\",\"addrs\":[]}"));
    EXPECT_EQ(local->peer_count(), 0u);
    EXPECT_TRUE(local->connect_peer(*remote->local_ticket()));
    // Connecting to a known peer again succeeds but must not add a second entry.
    EXPECT_TRUE(local->connect_peer(*remote->local_ticket()));
    EXPECT_EQ(local->peer_count(), 1u);

    MediaFrame invalid { std::string(257, 'u'), { 1 }, {}, 0, 0 };
    EXPECT_FALSE(local->send_frame(invalid));
}

// A raw dialler speaking the media protocol with hand-made bytes.
class RawStreamHandler : public p2p::ConnectionHandler {
public:
    // The closed flag is shared because the endpoint takes over the handler while the test goes on
    // reading the flag: 0 means no outcome yet, 1 closed, 2 connecting failed.
    RawStreamHandler(std::vector<uint8_t> bytes, std::shared_ptr<std::atomic<int>> closed)
        : m_bytes(std::move(bytes))
        , m_closed(std::move(closed))
    {
    }
    void on_established(p2p::Connection& connection) override
    {
        auto stream = connection.open_stream(p2p::StreamDirection::Unidirectional);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(connection.send(*stream, m_bytes));
    }
    // Any value but 0 ends the test's wait, so a failed connection shows at once as a 2 where 1 is
    // expected, not as a timeout.
    void on_connect_failed(p2p::P2pError) override { m_closed->store(2); }
    void on_closed(p2p::Connection&, p2p::P2pError) override { m_closed->store(1); }

private:
    std::vector<uint8_t> m_bytes;
    std::shared_ptr<std::atomic<int>> m_closed;
};

// Writes a four-byte length, lowest byte first, and then the bytes. A given length replaces the
// true one, so the prefix can announce a body that does not follow: 2'097'432 is 0x200118 and goes
// out as 18 01 20 00.
void append_framed(std::vector<uint8_t>& stream, std::vector<uint8_t> const& bytes, std::optional<uint32_t> length = {})
{
    uint32_t value = length.value_or(static_cast<uint32_t>(bytes.size()));
    for (int i = 0; i < 4; ++i)
        stream.push_back(static_cast<uint8_t>(value >> (8 * i)));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

TEST(QuicMediaTransportTest, AcceptHandlerSkipsBadFramesAndEndsOnOversizeLength)
{
    std::mutex mutex;
    std::vector<std::string> errors;
    QuicMediaTransportOptions options;
    // The callback holds references to mutex and errors, so both are declared before the receiver
    // and outlive it.
    options.on_receive_error = [&](std::string const& alpn, p2p::PublicKey const&, std::string const& message) {
        std::lock_guard lock(mutex);
        errors.push_back(alpn + ": " + message);
    };
    auto receiver = make_transport(std::move(options));

    std::vector<uint8_t> stream;
    append_framed(stream, *encode_media_frame(test_frame("u_raw", 1)));
    // Three bad frames follow the first good one: an empty one, one with a byte too many, and one
    // with a byte overwritten by 0xfe, which never occurs in UTF-8. Their length prefixes are
    // correct, so the reader can step over them and still find frame 4.
    append_framed(stream, {});
    auto trailing = *encode_media_frame(test_frame("u_raw", 2));
    trailing.push_back(9);
    append_framed(stream, trailing);
    auto bad_user = *encode_media_frame(test_frame("u_raw", 3));
    bad_user[19] = 0xfe;
    append_framed(stream, bad_user);
    append_framed(stream, *encode_media_frame(test_frame("u_raw", 4)));
    append_framed(stream, {}, 2'097'432);
    // A valid frame behind the oversize length; it must not arrive, since reading ends at that
    // length.
    append_framed(stream, *encode_media_frame(test_frame("u_raw", 5)));

    auto runtime = p2p::Runtime::create(1);
    auto endpoint = p2p::Endpoint::bind(*runtime, *p2p::SecretKey::generate(), { p2p::AddressScope::LoopbackOnly });
    ASSERT_TRUE(endpoint);
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto addr = p2p::EndpointAddr::from_json(*receiver->local_ticket());
    (*endpoint)->connect(*addr, media_protocol, std::make_unique<RawStreamHandler>(stream, closed));

    std::vector<MediaFrame> received;
    EXPECT_TRUE(drain_until(*receiver, received, [&] { return closed->load() != 0; }));
    // Picks up frames that were queued after the last drain but before the close was noticed.
    std::this_thread::sleep_for(50ms);
    for (auto& frame : receiver->drain_frames())
        received.push_back(std::move(frame));
    EXPECT_EQ(closed->load(), 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], test_frame("u_raw", 1));
    EXPECT_EQ(received[1], test_frame("u_raw", 4));
    std::lock_guard lock(mutex);
    // Exactly one error is expected: the skipped frames are not reported, only the length that
    // ends the stream.
    EXPECT_EQ(errors, (std::vector<std::string> { "vuma-chat-media/0: media frame too large: 2097432" }));
}

// A peer with a stable key and port, hosting only the media accept handler.
struct StablePeer {
    // Declared before the endpoint bound on it, so that it is destroyed after it.
    std::unique_ptr<p2p::Runtime> runtime = p2p::Runtime::create(1);
    std::shared_ptr<IncomingMediaQueue> incoming = std::make_shared<IncomingMediaQueue>(media_queue_capacity);
    std::unique_ptr<p2p::Endpoint> endpoint;

    StablePeer(p2p::SecretKey const& key, uint16_t port)
    {
        p2p::EndpointOptions options;
        options.scope = p2p::AddressScope::LoopbackOnly;
        options.port = port;
        auto bound = p2p::Endpoint::bind(*runtime, key, options);
        EXPECT_TRUE(bound);
        endpoint = std::move(*bound);
        p2p::ProtocolRouter router;
        // The lambda keeps its own reference to the queue, so the handlers it makes all feed the
        // one that the test pops from.
        router.accept(media_protocol, [queue = incoming] { return std::make_unique<MediaAcceptHandler>(queue); });
        endpoint->start_router(std::move(router));
    }
    ~StablePeer()
    {
        incoming->close_receiver();
        endpoint.reset();
    }
};

TEST(QuicMediaTransportTest, PeerThatGoesAwayIsRemovedAndReachedAgainWhenBack)
{
    auto local = make_transport();
    auto key = *p2p::SecretKey::generate();
    auto peer = std::make_unique<StablePeer>(key, 0);
    // Port 0 let the system choose; the real port and the ticket are noted now because the peer is
    // destroyed before they are needed again.
    uint16_t port = peer->endpoint->port();
    std::string ticket = peer->endpoint->addr().to_json();

    // Keeps sending until one frame comes out of the target's queue, so frames lost while the
    // connection is still being made do not matter.
    auto delivered = [&](StablePeer& target) {
        auto deadline = Clock::now() + 10s;
        for (uint64_t i = 0; Clock::now() < deadline; ++i) {
            local->send_frame(test_frame("u_local", i % 1000));
            MediaFrame frame;
            if (target.incoming->try_pop(frame) == p2p::PopResult::Popped)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };

    ASSERT_TRUE(local->connect_peer(ticket));
    ASSERT_TRUE(delivered(*peer));
    peer.reset();

    auto deadline = Clock::now() + 10s;
    while (local->peer_count() > 0 && Clock::now() < deadline) {
        local->send_frame(test_frame("u_local", 1));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(local->peer_count(), 0u);

    // The same key on the same port yields the same ticket, so the transport has to accept again a
    // peer that it has just dropped.
    peer = std::make_unique<StablePeer>(key, port);
    EXPECT_EQ(peer->endpoint->addr().to_json(), ticket);
    ASSERT_TRUE(local->connect_peer(ticket));
    EXPECT_EQ(local->peer_count(), 1u);
    EXPECT_TRUE(delivered(*peer));
}

TEST(MediaTransportFactoryTest, DesktopSessionChoosesTheNetworkedTransport)
{
    // Copies the value, since later setenv and unsetenv calls may invalidate the pointer from
    // getenv. An unset variable stays distinct from an empty one.
    auto saved = [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto dbus = saved("DBUS_SESSION_BUS_ADDRESS");
    auto wayland = saved("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    auto simulated = create_media_transport();
    EXPECT_FALSE(simulated->is_networked());
    EXPECT_EQ(simulated->local_ticket(), "sim://local");

    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    auto networked = create_media_transport();
    EXPECT_TRUE(networked->is_networked());
    EXPECT_TRUE(p2p::EndpointAddr::from_json(networked->local_ticket().value_or("")));
    // Cleared before the next case so that each variable is shown to be enough on its own.
    unsetenv("WAYLAND_DISPLAY");

    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    EXPECT_TRUE(create_media_transport()->is_networked());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    // Only variables that were set at the start are put back; the others are already unset. The
    // checks above use EXPECT, so a failed one does not skip this.
    if (dbus)
        setenv("DBUS_SESSION_BUS_ADDRESS", dbus->c_str(), 1);
    if (wayland)
        setenv("WAYLAND_DISPLAY", wayland->c_str(), 1);
}

} // namespace
} // namespace calls
