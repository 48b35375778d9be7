/*
 * Drives TurnClient without a network or a real clock. Datagrams the client sends land in a
 * vector, the test parses the latest one, and a reply built for its transaction is handed back
 * through on_datagram. Time moves when a test passes a later value to on_timer, usually the one
 * expiry() reports. The tests follow an allocation from challenge to ready, then channels,
 * refusals, stale allocations and later retries. Replies have to reuse the transaction of the
 * request they answer, so the order of sending, reading and answering matters.
 */
#include "src/platform/p2p/turn_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>

namespace p2p {
namespace {

// Plays the server's side by hand: each test answers the client's requests
// and checks what the client sends.
class TurnClientTest : public ::testing::Test {
protected:
    // The send callback stores copies of the bytes, because a span does not own what it points to.
    // It also checks that the client talks to the server address and not directly to a peer.
    TurnClientTest()
    {
        server.url = "turn:203.0.113.10:3478";
        server.host = "203.0.113.10";
        server.username = "alice";
        server.password = "s3cret";
        client = std::make_unique<TurnClient>(server, server_address, false,
            [this](SocketAddress const& to, std::span<uint8_t const> bytes) {
                EXPECT_EQ(to, server_address);
                sent.emplace_back(bytes.begin(), bytes.end());
            });
    }

    // Needs at least one sent datagram. The check is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    stun::Message last() const
    {
        auto message = stun::parse(sent.back());
        EXPECT_TRUE(message);
        return *message;
    }

    // Feeds one datagram in at the current test time. Relayed payloads that the client hands on
    // are collected in delivered, in order of arrival, while protocol replies leave no entry
    // there.
    void answer(std::vector<uint8_t> const& bytes)
    {
        client->on_datagram(bytes, now, [this](SocketAddress const& peer, std::span<uint8_t const> data) {
            delivered.emplace_back(peer.to_text(), std::string(data.begin(), data.end()));
        });
    }

    // The server's answer to a first, unauthenticated request.
    static std::vector<uint8_t> challenge(stun::TransactionId const& transaction)
    {
        // Bytes 4 and 1 make error 401. The reply is built without a key, since the client can
        // derive one only after it has learned the realm.
        return stun::Builder(stun::Method::Allocate, stun::Class::Error, transaction)
            .add(stun::attr::error_code, std::vector<uint8_t> { 0, 0, 4, 1 })
            .add_text(stun::attr::realm, "lab.test")
            .add_text(stun::attr::nonce, "n1")
            .finish();
    }

    // Walks the client through the challenge to a ready allocation.
    void allocate()
    {
        client->start(now);
        answer_allocation();
    }

    // Answers the Allocate the client just sent through the challenge.
    void answer_allocation()
    {
        // Expects the newest datagram to be an Allocate without integrity, so a test must let the
        // client send it first. A failed ASSERT in here leaves just this helper, which is why
        // callers check the client's state afterwards.
        auto request = last();
        ASSERT_EQ(request.method, stun::Method::Allocate);
        EXPECT_FALSE(request.find(stun::attr::message_integrity));
        answer(challenge(request.transaction));
        // This is a second request, made in response to the challenge. The success below must
        // carry its transaction, not that of the first request.
        auto authenticated = last();
        ASSERT_EQ(authenticated.method, stun::Method::Allocate);
        EXPECT_EQ(authenticated.text(stun::attr::username), "alice");
        EXPECT_EQ(authenticated.text(stun::attr::nonce), "n1");
        EXPECT_TRUE(authenticated.integrity_matches(key));
        answer(stun::Builder(stun::Method::Allocate, stun::Class::Success, authenticated.transaction)
                   .add_xor_address(stun::attr::xor_relayed_address, relayed)
                   .add_xor_address(stun::attr::xor_mapped_address, reflexive)
                   .add_u32(stun::attr::lifetime, 600)
                   .finish(key));
    }

    RelayServer server;
    SocketAddress server_address = *SocketAddress::parse("203.0.113.10:3478");
    SocketAddress relayed = *SocketAddress::parse("203.0.113.10:50001");
    SocketAddress reflexive = *SocketAddress::parse("198.51.100.1:4433");
    // Has the relay's IP address with another port, like a second allocation on the same server.
    SocketAddress peer = *SocketAddress::parse("203.0.113.10:50002");
    // Must match the user name and password set in the constructor and the realm sent by
    // challenge(). If one of them changes alone, integrity checks on both sides fail.
    std::array<uint8_t, 16> key = stun::long_term_key("alice", "lab.test", "s3cret");
    std::unique_ptr<TurnClient> client;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::pair<std::string, std::string>> delivered;
    // Test time, passed in by hand. Tests that need it to advance assign to it, so that later
    // answers arrive at the new time.
    uint64_t now = 1'000'000'000;
};

TEST_F(TurnClientTest, AllocatesWithTheLongTermCredentialAndIgnoresForgedAnswers)
{
    client->start(now);
    auto request = last();
    answer(challenge(request.transaction));
    auto authenticated = last();
    // Someone on the path who does not know the key offers another address.
    answer(stun::Builder(stun::Method::Allocate, stun::Class::Success, authenticated.transaction)
               .add_xor_address(stun::attr::xor_relayed_address, *SocketAddress::parse("192.0.2.66:1"))
               .finish(stun::long_term_key("alice", "lab.test", "guess")));
    // The forged success must leave the request open as well as unanswered: the genuine reply
    // below uses the same transaction and still has to be accepted.
    EXPECT_EQ(client->state(), TurnClient::State::Working);
    answer(stun::Builder(stun::Method::Allocate, stun::Class::Success, authenticated.transaction)
               .add_xor_address(stun::attr::xor_relayed_address, relayed)
               .add_xor_address(stun::attr::xor_mapped_address, reflexive)
               .finish(key));
    ASSERT_EQ(client->state(), TurnClient::State::Ready);
    EXPECT_EQ(client->relayed_address(), relayed);
    EXPECT_EQ(client->reflexive_address(), reflexive);
    // Other allocations on the server may reach it from now on.
    auto permission = last();
    EXPECT_EQ(permission.method, stun::Method::CreatePermission);
    // TURN permissions go by IP address and ignore the port, so one for the client's own relayed
    // address covers other allocations on that IP.
    EXPECT_EQ(permission.xor_address(stun::attr::xor_peer_address), relayed);
    EXPECT_TRUE(permission.integrity_matches(key));
}

TEST_F(TurnClientTest, RefusalsFailTheClientWithAReasonAndNoSecret)
{
    struct Case {
        char const* what;
        uint8_t error_class;
        uint8_t number;
        bool second_challenge;
    };
    // A second 401 comes after the client has already used its credentials, so it means they were
    // refused. The quota case answers the authenticated request with 4 * 100 + 86 = 486 instead.
    for (auto const& c : { Case { "wrong password", 4, 1, true }, Case { "quota", 4, 86, false } }) {
        sent.clear();
        client = std::make_unique<TurnClient>(server, server_address, false,
            [this](SocketAddress const&, std::span<uint8_t const> bytes) { sent.emplace_back(bytes.begin(), bytes.end()); });
        client->start(now);
        // Looks up the latest request at call time, so the first call answers the plain Allocate
        // and a second call answers the authenticated one.
        auto challenged = [&] {
            answer(challenge(last().transaction));
        };
        challenged();
        if (c.second_challenge)
            challenged();
        else
            answer(stun::Builder(stun::Method::Allocate, stun::Class::Error, last().transaction)
                       .add(stun::attr::error_code, std::vector<uint8_t> { 0, 0, c.error_class, c.number })
                       .finish(key));
        EXPECT_EQ(client->state(), TurnClient::State::Failed) << c.what;
        EXPECT_FALSE(client->failure().empty()) << c.what;
        // The reason may end up in front of a user or in a log, so the password must not appear in
        // it.
        EXPECT_EQ(client->failure().find("s3cret"), std::string::npos);
    }
    // Nobody answers at all: it gives up after its retransmissions.
    client = std::make_unique<TurnClient>(server, server_address, false, [](SocketAddress const&, auto) {});
    client->start(now);
    // Jumps straight to the deadline the client reports, so no real time passes. The limit of 20
    // keeps the test from hanging if the client never gives up.
    for (int i = 0; i < 20 && client->state() == TurnClient::State::Working; ++i)
        client->on_timer(client->expiry());
    EXPECT_EQ(client->state(), TurnClient::State::Failed);
}

TEST_F(TurnClientTest, PeersGetAChannelAndRelayedDataComesBackAsFromThePeer)
{
    allocate();
    ASSERT_EQ(client->state(), TurnClient::State::Ready);
    // Drops the allocation traffic so that the indexes 0 and 1 below refer to what send_to
    // produces.
    sent.clear();
    std::string hello = "hello";
    client->send_to(peer, { reinterpret_cast<uint8_t const*>(hello.data()), hello.size() }, now);
    // The binding goes out before the first packet, which travels as a Send
    // indication until the channel is confirmed.
    ASSERT_EQ(sent.size(), 2u);
    auto bind = *stun::parse(sent[0]);
    EXPECT_EQ(bind.method, stun::Method::ChannelBind);
    EXPECT_EQ(bind.xor_address(stun::attr::xor_peer_address), peer);
    // The upper half of the attribute is the channel: 0x40010000 >> 16 gives 0x4001.
    uint16_t channel = static_cast<uint16_t>(*bind.u32(stun::attr::channel_number) >> 16);
    EXPECT_EQ(channel, stun::first_channel);
    auto indication = *stun::parse(sent[1]);
    EXPECT_EQ(indication.method, stun::Method::Send);
    EXPECT_EQ(indication.kind, stun::Class::Indication);
    EXPECT_EQ(indication.find(stun::attr::data)->value.size(), hello.size());
    EXPECT_TRUE(client->routes(peer));

    // Confirms the binding. The same send_to call must now produce a ChannelData frame instead of
    // an indication.
    answer(stun::Builder(stun::Method::ChannelBind, stun::Class::Success, bind.transaction).finish(key));
    client->send_to(peer, { reinterpret_cast<uint8_t const*>(hello.data()), hello.size() }, now);
    auto frame = stun::parse_channel_data(sent.back());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->channel, channel);
    EXPECT_EQ(std::string(frame->data.begin(), frame->data.end()), hello);

    // Four bytes of channel header, then three of data.
    std::vector<uint8_t> incoming(4 + 3);
    stun::write_channel_header(incoming.data(), channel, 3);
    std::memcpy(incoming.data() + 4, "abc", 3);
    answer(incoming);
    // A channel nobody bound carries nothing.
    stun::write_channel_header(incoming.data(), channel + 1, 3);
    answer(incoming);
    // A peer that writes first arrives as a Data indication and is answered
    // through a channel of its own.
    auto stranger = *SocketAddress::parse("203.0.113.10:50003");
    sent.clear();
    // The long-term credential mechanism does not cover indications, so this one is built without
    // a key.
    answer(stun::Builder(stun::Method::Data, stun::Class::Indication, stun::new_transaction_id())
               .add_xor_address(stun::attr::xor_peer_address, stranger)
               .add_text(stun::attr::data, "xyz")
               .finish({}, false));
    // Three datagrams with data went in and two came out, which shows that the frame on the
    // unbound channel was dropped.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], std::make_pair(peer.to_text(), std::string("abc")));
    EXPECT_EQ(delivered[1], std::make_pair(stranger.to_text(), std::string("xyz")));
    EXPECT_TRUE(client->routes(stranger));
    // Receiving is enough to start a binding: nothing was sent to the stranger before this.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(stun::parse(sent[0])->method, stun::Method::ChannelBind);
}

TEST_F(TurnClientTest, AStaleAllocationFromAnEarlierRunIsReleasedAndReplaced)
{
    client->start(now);
    answer(challenge(last().transaction));
    // Error 437 in answer to an Allocate says that the server still holds an allocation for this
    // client address and port.
    answer(stun::Builder(stun::Method::Allocate, stun::Class::Error, last().transaction)
               .add(stun::attr::error_code, std::vector<uint8_t> { 0, 0, 4, 37 })
               .finish(key));
    auto release = last();
    // A Refresh with lifetime 0 is how TURN deletes an allocation. It must be confirmed before the
    // client tries again.
    ASSERT_EQ(release.method, stun::Method::Refresh);
    EXPECT_EQ(release.u32(stun::attr::lifetime), 0u);
    answer(stun::Builder(stun::Method::Refresh, stun::Class::Success, release.transaction).finish(key));
    // Not at once: the server needs a moment to let the old session go.
    EXPECT_EQ(last().method, stun::Method::Refresh);
    // While the client waits, expiry() holds the time of the next attempt, which must lie at least
    // 1'000'000'000 clock units ahead.
    uint64_t later = client->expiry();
    EXPECT_GE(later, now + 1'000'000'000);
    client->on_timer(later);
    auto again = last();
    EXPECT_EQ(again.method, stun::Method::Allocate);
    // Answered without another challenge, so the client has to keep its key across the release.
    // There is no mapped address this time, and the client must become ready all the same.
    answer(stun::Builder(stun::Method::Allocate, stun::Class::Success, again.transaction)
               .add_xor_address(stun::attr::xor_relayed_address, relayed)
               .finish(key));
    EXPECT_EQ(client->state(), TurnClient::State::Ready);
}

// A relay that was down, or that lost the allocation (restarted, say), is
// asked again later and the replica gets a relayed address once more; a
// relay that refuses the credentials is not asked again.
TEST_F(TurnClientTest, ARelayThatWasDownOrDroppedTheAllocationIsAskedAgainLater)
{
    client->start(now);
    // Runs through the retransmissions without an answer, and carries the test time along so that
    // the retry can be measured from the moment of failure.
    while (client->state() == TurnClient::State::Working)
        client->on_timer(now = client->expiry());
    ASSERT_EQ(client->state(), TurnClient::State::Failed);
    uint64_t retry = client->expiry();
    // UINT64_MAX stands for no pending timer. A failed client with a finite expiry will try again.
    ASSERT_NE(retry, UINT64_MAX);
    EXPECT_GE(retry, now + 1'000'000'000);
    auto before = client->generation();
    sent.clear();
    // The retry starts from the beginning: answer_allocation() expects a request without integrity
    // first.
    client->on_timer(now = retry);
    ASSERT_EQ(sent.size(), 1u);
    answer_allocation();
    ASSERT_EQ(client->state(), TurnClient::State::Ready);
    EXPECT_EQ(client->relayed_address(), relayed);
    // The number has to grow with a new allocation, even though the relayed address is the same as
    // in the test data before.
    EXPECT_GT(client->generation(), before);

    // The server restarted and no longer knows the allocation.
    std::optional<stun::Message> refresh;
    // Advances from timer to timer until a Refresh appears. Permission requests met on the way are
    // confirmed, so that they do not go unanswered while time moves on.
    for (int i = 0; i < 20 && !refresh; ++i) {
        // Takes the batch out of sent first. Calling answer() can make the client send, and
        // appending to the vector being walked would invalidate the loop's iterators.
        for (auto const& bytes : std::exchange(sent, {})) {
            auto message = stun::parse(bytes);
            if (message && message->method == stun::Method::Refresh)
                refresh = message;
            if (message && message->method == stun::Method::CreatePermission)
                answer(stun::Builder(stun::Method::CreatePermission, stun::Class::Success, message->transaction)
                           .finish(key));
        }
        if (!refresh)
            client->on_timer(now = client->expiry());
    }
    ASSERT_TRUE(refresh);
    // The same 437, given in answer to a Refresh, means that the allocation is gone. The client
    // must drop its relayed address and schedule a new attempt instead of releasing anything.
    answer(stun::Builder(stun::Method::Refresh, stun::Class::Error, refresh->transaction)
               .add(stun::attr::error_code, std::vector<uint8_t> { 0, 0, 4, 37 })
               .finish(key));
    EXPECT_EQ(client->state(), TurnClient::State::Failed);
    EXPECT_FALSE(client->relayed_address());
    sent.clear();
    client->on_timer(now = client->expiry());
    answer_allocation(); // challenged afresh: the new server has a new nonce
    EXPECT_EQ(client->state(), TurnClient::State::Ready);

    // Refused credentials stay refused.
    client = std::make_unique<TurnClient>(server, server_address, false,
        [this](SocketAddress const&, std::span<uint8_t const> bytes) { sent.emplace_back(bytes.begin(), bytes.end()); });
    client->start(now);
    answer(challenge(last().transaction));
    answer(challenge(last().transaction));
    EXPECT_EQ(client->state(), TurnClient::State::Failed);
    // Unlike the timeout and the lost allocation above, two 401 replies in a row leave no timer
    // set.
    EXPECT_EQ(client->expiry(), UINT64_MAX);
}

} // namespace
} // namespace p2p
