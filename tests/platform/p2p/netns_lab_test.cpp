// The network lab NAT-traversal tests run in: what each kind of NAT shows a
// STUN server, that homes are reached only through holes they punched and
// nothing leaves the lab, and that the relay relays between allocations and
// counts it. Needs root; skips, saying why, where a lab cannot be made.

#include "tests/support/netns_lab.h"

#include <gtest/gtest.h>

#include <gnutls/crypto.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// An IPv4 address as dotted text, with the port in host byte order. The two sockaddr conversions
// below are where the byte order changes.
struct Address {
    std::string ip;
    std::uint16_t port = 0;
    bool operator==(Address const&) const = default;
};

// gtest uses this to print both addresses when a comparison fails.
std::ostream& operator<<(std::ostream& out, Address const& address)
{
    return out << address.ip << ":" << address.port;
}

sockaddr_in to_sockaddr(Address const& address)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(address.port);
    ::inet_pton(AF_INET, address.ip.c_str(), &to.sin_addr);
    return to;
}

Address from_sockaddr(sockaddr_in const& from)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return { text, ntohs(from.sin_port) };
}

// Tells which port the kernel chose for a socket that was asked for with port 0.
Address local_address(OwnedFd const& socket)
{
    sockaddr_in local {};
    socklen_t size = sizeof local;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &size);
    return from_sockaddr(local);
}

// A failed ASSERT marks the test as failed but returns only from this function, so the caller
// carries on, usually into a receive that times out.
void send_to(OwnedFd const& socket, Address const& to, std::span<std::uint8_t const> data)
{
    auto address = to_sockaddr(to);
    ASSERT_EQ(::sendto(socket.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr const*>(&address),
                  sizeof address),
        static_cast<ssize_t>(data.size()))
        << "to " << to << ": " << std::strerror(errno);
}

void send_text(OwnedFd const& socket, Address const& to, std::string const& text)
{
    send_to(socket, to, { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() });
}

struct Datagram {
    Bytes data;
    Address from;
    std::string text() const { return { data.begin(), data.end() }; }
};

// Waits for one datagram. A timeout, a failed poll and a failed read all come back as nullopt, and
// a timeout of 0 ms just looks at what has already arrived.
std::optional<Datagram> receive(OwnedFd const& socket, std::chrono::milliseconds timeout)
{
    pollfd p { socket.get(), POLLIN, 0 };
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    // Room for more than a usual 1500-byte Ethernet packet; a longer datagram would be cut off at
    // 2048 bytes.
    Bytes buffer(2048);
    sockaddr_in from {};
    socklen_t size = sizeof from;
    auto n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return Datagram { std::move(buffer), from_sockaddr(from) };
}

// STUN (RFC 8489) as far as these tests need it, and the TURN (RFC 8656)
// messages that make a relay relay.
namespace stun {

// Stands in bytes 4 to 7 of every STUN message and is also the mask for the XOR address
// attributes.
constexpr std::uint32_t magic_cookie = 0x2112A442;
constexpr std::uint16_t binding_request = 0x0001, binding_success = 0x0101;
// A success response is the request's type plus 0x0100 and an error response is the type plus
// 0x0110, so 0x0003 is answered by 0x0103 or 0x0113.
constexpr std::uint16_t allocate_request = 0x0003, allocate_success = 0x0103, allocate_error = 0x0113;
constexpr std::uint16_t permission_request = 0x0008, permission_success = 0x0108;
constexpr std::uint16_t channel_bind_request = 0x0009, channel_bind_success = 0x0109;
// Indications have no response, so a lost one goes unnoticed by its sender.
constexpr std::uint16_t send_indication = 0x0016, data_indication = 0x0017;
constexpr std::uint16_t username = 0x0006, message_integrity = 0x0008, channel_number = 0x000C,
                        xor_peer_address = 0x0012, data = 0x0013, realm = 0x0014, nonce = 0x0015,
                        xor_relayed_address = 0x0016, requested_transport = 0x0019, xor_mapped_address = 0x0020;

// Reads two bytes in network order: 0x21, 0x12 gives 0x2112. The caller has to make sure that at +
// 1 is inside the message.
std::uint16_t get16(Bytes const& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(Bytes& b, std::uint16_t value)
{
    b.push_back(static_cast<std::uint8_t>(value >> 8));
    b.push_back(static_cast<std::uint8_t>(value));
}

void put32(Bytes& b, std::uint32_t value)
{
    put16(b, static_cast<std::uint16_t>(value >> 16));
    put16(b, static_cast<std::uint16_t>(value));
}

// Builds a STUN message in place: a 20-byte header of type, length, cookie and transaction id,
// then the attributes in the order they are added. The header's length is brought up to date after
// each attribute, so bytes() can be sent at any point.
class Message {
public:
    explicit Message(std::uint16_t type)
    {
        put16(m_bytes, type);
        // The length does not count the header, so 0 is right for as long as there are no
        // attributes.
        put16(m_bytes, 0);
        put32(m_bytes, magic_cookie);
        // A fresh random transaction id is what lets a reply be matched to this request among
        // other traffic.
        std::random_device device;
        for (int i = 0; i < 12; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(device()));
    }

    Message& add(std::uint16_t type, std::span<std::uint8_t const> value)
    {
        put16(m_bytes, type);
        // The attribute's own length leaves out the padding, while the header's length includes
        // it. A 5-byte value is written as 4 + 5 + 3 = 12 bytes with 5 in its length field, and
        // the header's length grows by 12.
        put16(m_bytes, static_cast<std::uint16_t>(value.size()));
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        set_length(m_bytes.size() - 20);
        return *this;
    }
    Message& add(std::uint16_t type, std::string const& text)
    {
        return add(type, { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() });
    }
    // The value is a zero byte, the family (1 for IPv4), the port masked with the upper half of
    // the cookie and the address masked with all of it. Port 4000 is 0x0FA0, and 0x0FA0 ^ 0x2112
    // is written as 0x2EB2.
    Message& add_address(std::uint16_t type, Address const& address)
    {
        Bytes value = { 0, 0x01 };
        put16(value, address.port ^ static_cast<std::uint16_t>(magic_cookie >> 16));
        // s_addr is in network order; ntohl turns it into a number that put32 can write with the
        // high byte first.
        put32(value, ntohl(to_sockaddr(address).sin_addr.s_addr) ^ magic_cookie);
        return add(type, value);
    }
    // MESSAGE-INTEGRITY, which must come last: an HMAC-SHA1 of the message so
    // far, its length already counting the attribute.
    Message& sign(Bytes const& key)
    {
        // The 24 bytes are the attribute's 4-byte header and the 20-byte HMAC. add() works out the
        // same length afterwards, so the header that was hashed is the header that is sent.
        set_length(m_bytes.size() - 20 + 24);
        std::array<std::uint8_t, 20> mac {};
        gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), m_bytes.data(), m_bytes.size(), mac.data());
        return add(message_integrity, mac);
    }

    Bytes const& bytes() const { return m_bytes; }
    // Bytes 8 to 19 of the header. The span points into this message, so it must not be used after
    // the message has gone.
    std::span<std::uint8_t const> transaction() const { return { m_bytes.data() + 8, 12 }; }

private:
    void set_length(std::size_t length)
    {
        m_bytes[2] = static_cast<std::uint8_t>(length >> 8);
        m_bytes[3] = static_cast<std::uint8_t>(length);
    }

    Bytes m_bytes;
};

// Tells STUN from ChannelData, which shares the same socket: STUN has the two top bits of its
// first byte clear, while ChannelData starts with 01. The upper half of the cookie and the minimum
// length rule out most other datagrams.
bool is_message(Bytes const& b)
{
    return b.size() >= 20 && (b[0] & 0xc0) == 0 && get16(b, 4) == 0x2112;
}

// Returns the value of the first attribute of this type, without its padding. A message shorter
// than the header never enters the loop and gives nullopt.
std::optional<Bytes> attribute(Bytes const& message, std::uint16_t type)
{
    for (std::size_t at = 20; at + 4 <= message.size();) {
        std::size_t length = get16(message, at + 2);
        // A length that runs past the end of the datagram stops the search, so the copy below
        // stays inside the message.
        if (at + 4 + length > message.size())
            break;
        if (get16(message, at) == type)
            return Bytes(message.begin() + static_cast<long>(at) + 4,
                message.begin() + static_cast<long>(at + 4 + length));
        // Steps over the 4-byte header and the value rounded up to a multiple of four: a length of
        // 5 moves on by 4 + 8 = 12.
        at += 4 + (length + 3) / 4 * 4;
    }
    return std::nullopt;
}

// Undoes add_address(). Only IPv4 is read: 8 bytes with family 1. A missing attribute or any other
// shape gives nullopt.
std::optional<Address> xor_address(Bytes const& message, std::uint16_t type)
{
    auto value = attribute(message, type);
    if (!value || value->size() != 8 || (*value)[1] != 0x01)
        return std::nullopt;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(get16(*value, 2) ^ static_cast<std::uint16_t>(magic_cookie >> 16));
    // The cast comes before the shift because a 16-bit value would be promoted to signed int, and
    // its top bit could then be shifted into the sign.
    std::uint32_t ip = static_cast<std::uint32_t>(get16(*value, 4)) << 16 | get16(*value, 6);
    address.sin_addr.s_addr = htonl(ip ^ magic_cookie);
    return from_sockaddr(address);
}

// Where the STUN server at `server` saw `socket`'s Binding request come from.
std::optional<Address> mapped_address(OwnedFd const& socket, Address const& server)
{
    Message request(binding_request);
    send_to(socket, server, request.bytes());
    // Datagrams that are not the answer to this request are dropped, and each one starts a new
    // wait of up to 2 s. The request is sent once and not repeated.
    for (auto reply = receive(socket, 2s); reply; reply = receive(socket, 2s))
        if (is_message(reply->data) && get16(reply->data, 0) == binding_success
            && std::equal(request.transaction().begin(), request.transaction().end(), reply->data.begin() + 8))
            return xor_address(reply->data, xor_mapped_address);
    return std::nullopt;
}

} // namespace stun

// The least of a TURN client over UDP with long-term credentials: enough to
// make an allocation, let a peer in and send and receive relayed data.
class TurnClient {
public:
    // One piece of relayed data. The way it was delivered decides which of the two optionals is
    // filled, so a test can tell the two forms apart.
    struct Relayed {
        std::string data;
        std::optional<Address> peer;          // from a Data indication
        std::optional<std::uint16_t> channel; // from ChannelData
    };

    TurnClient(OwnedFd socket, Address server, std::string username, std::string password)
        : m_socket(std::move(socket))
        , m_server(std::move(server))
        , m_username(std::move(username))
        , m_password(std::move(password))
    {
    }

    // The relayed address, after the challenge that tells the realm and nonce.
    std::optional<Address> allocate()
    {
        // The protocol number of UDP, 17, followed by three reserved zero bytes.
        Bytes udp = { 17, 0, 0, 0 };
        // Goes out without credentials, so an error is the answer hoped for. Any other reply ends
        // the attempt, because there would be no realm and nonce to sign with.
        auto challenge = transact(stun::Message(stun::allocate_request).add(stun::requested_transport, udp));
        if (!challenge || stun::get16(*challenge, 0) != stun::allocate_error)
            return std::nullopt;
        auto realm = stun::attribute(*challenge, stun::realm);
        auto nonce = stun::attribute(*challenge, stun::nonce);
        if (!realm || !nonce)
            return std::nullopt;
        m_realm.assign(realm->begin(), realm->end());
        m_nonce.assign(nonce->begin(), nonce->end());
        // The long-term key is the MD5 of "username:realm:password", 16 bytes long. It can be
        // computed only now, since the realm has just come from the relay.
        auto credentials = m_username + ":" + m_realm + ":" + m_password;
        m_key.resize(16);
        gnutls_hash_fast(GNUTLS_DIG_MD5, credentials.data(), credentials.size(), m_key.data());

        // The same request again, this time signed with what the challenge supplied.
        auto reply = transact(
            signed_request(stun::allocate_request, [&](stun::Message& m) { m.add(stun::requested_transport, udp); }));
        if (!reply || stun::get16(*reply, 0) != stun::allocate_success)
            return std::nullopt;
        return stun::xor_address(*reply, stun::xor_relayed_address);
    }

    // The relay passes data between an allocation and a peer only once the allocation's owner has
    // permitted that peer's address, so two clients that talk through their allocations each have
    // to permit the other. Needs a successful allocate() first.
    bool permit(Address const& peer)
    {
        auto reply = transact(signed_request(stun::permission_request,
            [&](stun::Message& m) { m.add_address(stun::xor_peer_address, peer); }));
        return reply && stun::get16(*reply, 0) == stun::permission_success;
    }

    bool bind_channel(std::uint16_t channel, Address const& peer)
    {
        // The attribute holds the channel number and two reserved zero bytes.
        Bytes number;
        stun::put16(number, channel);
        stun::put16(number, 0);
        auto reply = transact(signed_request(stun::channel_bind_request,
            [&](stun::Message& m) { m.add(stun::channel_number, number).add_address(stun::xor_peer_address, peer); }));
        return reply && stun::get16(*reply, 0) == stun::channel_bind_success;
    }

    // Sent unsigned and unanswered. Whether it got through can be seen only at the receiving
    // client.
    void send_indication(Address const& peer, std::string const& data)
    {
        send_to(m_socket, m_server,
            stun::Message(stun::send_indication)
                .add_address(stun::xor_peer_address, peer)
                .add(stun::data, data)
                .bytes());
    }

    // ChannelData has just a 4-byte header, channel and length, in place of STUN attributes. The
    // channel must be bound first, as it is the number alone that names the peer.
    void send_channel_data(std::uint16_t channel, std::string const& data)
    {
        Bytes message;
        stun::put16(message, channel);
        stun::put16(message, static_cast<std::uint16_t>(data.size()));
        message.insert(message.end(), data.begin(), data.end());
        send_to(m_socket, m_server, message);
    }

    // Hands out relayed data in order of arrival: first what transact() set aside, then what the
    // socket brings. Anything else, such as a late response, is skipped. The timeout applies to
    // each wait on the socket, so skipped datagrams can stretch the whole call.
    std::optional<Relayed> receive_relayed(std::chrono::milliseconds timeout = 2s)
    {
        for (;;) {
            std::optional<Bytes> message;
            if (!m_pending.empty()) {
                message = std::move(m_pending.front());
                m_pending.pop_front();
            } else if (auto datagram = receive(m_socket, timeout)) {
                message = std::move(datagram->data);
            } else {
                return std::nullopt;
            }
            if (stun::is_message(*message) && stun::get16(*message, 0) == stun::data_indication) {
                auto data = stun::attribute(*message, stun::data);
                return Relayed { data ? std::string(data->begin(), data->end()) : std::string(),
                    stun::xor_address(*message, stun::xor_peer_address), std::nullopt };
            }
            // The top bits 01 mark ChannelData, whose channel numbers start at 0x4000.
            if (message->size() >= 4 && ((*message)[0] & 0xc0) == 0x40) {
                // The stated length is capped at what really arrived after the 4-byte header, so
                // the string never reads past the datagram.
                std::size_t length = std::min<std::size_t>(stun::get16(*message, 2), message->size() - 4);
                return Relayed { std::string(message->begin() + 4, message->begin() + 4 + static_cast<long>(length)),
                    std::nullopt, stun::get16(*message, 0) };
            }
        }
    }

private:
    // Builds an authenticated request. The caller's attributes go in first because sign() hashes
    // all that stands before it and has to come last. Realm, nonce and key must already be set, so
    // allocate() has to reach its second request before this is of use.
    template <typename AddAttributes>
    stun::Message signed_request(std::uint16_t type, AddAttributes add_attributes)
    {
        stun::Message message(type);
        add_attributes(message);
        message.add(stun::username, m_username).add(stun::realm, m_realm).add(stun::nonce, m_nonce).sign(m_key);
        return message;
    }

    // The response to `request`; relayed data that arrives meanwhile waits
    // for receive_relayed().
    std::optional<Bytes> transact(stun::Message const& request)
    {
        send_to(m_socket, m_server, request.bytes());
        while (auto datagram = receive(m_socket, 2s)) {
            auto& reply = datagram->data;
            // The reply is recognised by its transaction id alone; whether it means success or
            // error is for the caller to decide.
            if (stun::is_message(reply)
                && std::equal(request.transaction().begin(), request.transaction().end(), reply.begin() + 8))
                return std::move(reply);
            m_pending.push_back(std::move(reply));
        }
        return std::nullopt;
    }

    OwnedFd m_socket;
    Address m_server;
    std::string m_username;
    std::string m_password;
    // Realm, nonce and key are empty until allocate() fills them from the relay's challenge.
    std::string m_realm;
    std::string m_nonce;
    Bytes m_key;
    std::deque<Bytes> m_pending;
};

class NetnsLabTest : public ::testing::Test {
protected:
    // Sets `lab`, or leaves it null with the test skipped (this machine
    // cannot make a lab) or failed (it could, but the lab did not come up).
    void start_lab(LabOptions options)
    {
        // GTEST_SKIP and ASSERT_TRUE return only from this function and not from the test that
        // called it. Each test therefore checks `lab` right after the call and returns if it is
        // null.
        auto made = NetnsLab::create(options);
        if (!made && made.error().unavailable)
            GTEST_SKIP() << made.error().message;
        ASSERT_TRUE(made) << made.error().message;
        lab = std::move(*made);
    }

    // Port 0 leaves the choice of port to the kernel. EXPECT is used because an ASSERT cannot
    // return from a function that has a result.
    OwnedFd socket_in(std::string const& ns, std::uint16_t port = 0)
    {
        auto socket = lab->udp_socket(ns, port);
        EXPECT_TRUE(socket) << "no socket in " << ns;
        return socket;
    }

    Address relay() const { return { NetnsLab::relay_address, NetnsLab::relay_port }; }

    std::unique_ptr<NetnsLab> lab;
};

struct NatCase {
    NatKind nat_a;
    NatKind nat_b;
};

// gtest finds this by its name and argument type and uses it to show the case in words.
void PrintTo(NatCase const& nat, std::ostream* out)
{
    auto name = [](NatKind kind) { return kind == NatKind::PortPreserving ? "port-preserving" : "symmetric"; };
    *out << "A " << name(nat.nat_a) << ", B " << name(nat.nat_b);
}

// Adds GetParam() to the shared fixture, so these tests use the same start_lab() and helpers as
// the plain ones.
class NetnsLabNatTest : public NetnsLabTest, public ::testing::WithParamInterface<NatCase> { };

// From one socket, a Binding request to the relay and a datagram to another
// port on the internet: a port-preserving NAT shows both the home's own port,
// a symmetric one a port of its own to each.
TEST_P(NetnsLabNatTest, MapsOneSocketAsItsKindOfNatDoes)
{
    start_lab({ .nat_a = GetParam().nat_a, .nat_b = GetParam().nat_b });
    if (!lab)
        return;
    // One listener serves both homes. Each round of the loop sends it a single datagram and reads
    // it again, so no round sees the other's traffic.
    auto other = socket_in(lab->internet(), 4000);
    struct Home {
        std::string const& ns;
        std::string public_address;
        NatKind nat;
    };
    for (auto const& home : { Home { lab->home_a(), lab->public_address_a(), GetParam().nat_a },
             Home { lab->home_b(), lab->public_address_b(), GetParam().nat_b } }) {
        SCOPED_TRACE(home.ns);
        auto socket = socket_in(home.ns);
        // Noted before anything is sent, as the port that a port-preserving NAT has to show to the
        // outside.
        auto local = local_address(socket);

        auto seen_by_relay = stun::mapped_address(socket, relay());
        ASSERT_TRUE(seen_by_relay) << lab->relay_log();
        // The address is the relay's and only the port differs, so a symmetric NAT has to tell
        // destinations apart by port as well.
        send_text(socket, { NetnsLab::relay_address, 4000 }, "where am I?");
        auto seen_by_other = receive(other, 2s);
        ASSERT_TRUE(seen_by_other);

        EXPECT_EQ(seen_by_relay->ip, home.public_address);
        EXPECT_EQ(seen_by_other->from.ip, home.public_address);
        if (home.nat == NatKind::PortPreserving) {
            EXPECT_EQ(seen_by_relay->port, local.port);
            EXPECT_EQ(seen_by_other->from.port, local.port);
        } else {
            // Only the difference between the two mappings counts. One of them may happen to equal
            // the local port, so neither is compared with it.
            EXPECT_NE(seen_by_relay->port, seen_by_other->from.port);
        }
    }
}

// The two cases put each kind of NAT on each side once. Names are chosen by A's kind alone, so a
// further combination needs a change to the name function too, or two cases would share a name.
INSTANTIATE_TEST_SUITE_P(BothKindsOnBothSides, NetnsLabNatTest,
    ::testing::Values(NatCase { NatKind::PortPreserving, NatKind::Symmetric },
        NatCase { NatKind::Symmetric, NatKind::PortPreserving }),
    [](auto const& info) {
        return info.param.nat_a == NatKind::PortPreserving ? "PortPreservingA_SymmetricB"
                                                           : "SymmetricA_PortPreservingB";
    });

// Home B, its router and its LAN cannot be reached from home A unasked; once
// each side has sent to the other's public address (A first, whose datagram
// router B drops) they talk, and no one else gets in. Nothing in the lab has
// a way out of it.
TEST_F(NetnsLabTest, ReachesAHomeOnlyThroughAPunchedHoleAndNothingOutside)
{
    start_lab({ .relay = false });
    if (!lab)
        return;
    // Fixed ports let each side's public address be written down before any traffic. That relies
    // on NATs that keep the port, which the checks of `from` below confirm.
    constexpr std::uint16_t port_a = 40001, port_b = 40000;
    auto a = socket_in(lab->home_a(), port_a);
    auto b = socket_in(lab->home_b(), port_b);
    Address const public_a { lab->public_address_a(), port_a }, public_b { lab->public_address_b(), port_b };
    {
        // Listens on the router itself at the same port, to catch a datagram that the router would
        // accept for itself and not drop. The socket is closed at the end of the block, before B
        // first sends.
        auto router_b = socket_in(lab->router_b(), port_b);
        for (auto const& target :
            { Address { lab->home_b_address(), port_b }, Address { "198.51.100.1", port_b }, public_b })
            send_text(a, target, "unasked");
        EXPECT_FALSE(receive(b, 300ms));
        // The 300 ms just spent waiting on B cover the router as well, so a look without waiting
        // is enough here.
        EXPECT_FALSE(receive(router_b, 0ms));
    }

    // Arrives at the first try because A has already sent to public_b above, which opened A's
    // router for exactly this sender. This datagram in turn opens B's router for A's reply.
    send_text(b, public_a, "from b");
    auto at_a = receive(a, 2s);
    ASSERT_TRUE(at_a);
    EXPECT_EQ(at_a->text(), "from b");
    EXPECT_EQ(at_a->from, public_b);
    send_text(a, public_b, "from a");
    auto at_b = receive(b, 2s);
    ASSERT_TRUE(at_b);
    EXPECT_EQ(at_b->text(), "from a");
    EXPECT_EQ(at_b->from, public_a);

    // Filtering depends on the address and port sent to: the internet is
    // not let into A's mapping, nor is B from another port.
    auto stranger = socket_in(lab->internet());
    // Uses the right destination but comes from an address that A has never sent to.
    send_text(stranger, public_a, "stranger");
    // Shares B's public address and differs only in its source port, 40001 and not 40000.
    auto b_elsewhere = socket_in(lab->home_b(), port_b + 1);
    send_text(b_elsewhere, public_a, "other port");
    // One wait covers both senders, since either datagram would end it.
    EXPECT_FALSE(receive(a, 300ms));

    for (auto const* ns : { &lab->internet(), &lab->router_a(), &lab->router_b(), &lab->home_a(), &lab->home_b() }) {
        SCOPED_TRACE(*ns);
        auto socket = socket_in(*ns);
        // Any address outside the lab will do. Connecting a UDP socket sends nothing but does look
        // up a route, so a namespace without one fails at once.
        auto outside = to_sockaddr({ "1.1.1.1", 53 });
        int error = 0;
        if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&outside), sizeof outside) != 0) {
            error = errno;
        } else {
            // A home has a default route, to its router, which has none and
            // says so; only with IP_RECVERR does "network unreachable" reach
            // a UDP socket.
            int on = 1;
            ::setsockopt(socket.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
            ::send(socket.get(), "x", 1, 0);
            // A pending socket error wakes poll even though only POLLIN was asked for, and the
            // recv that follows returns that error in errno.
            pollfd p { socket.get(), POLLIN, 0 };
            char byte;
            if (::poll(&p, 1, 2000) > 0 && ::recv(socket.get(), &byte, 1, 0) < 0)
                error = errno;
        }
        // If no error is reported at all, `error` is still 0 and the check fails, so silence does
        // not pass for being cut off.
        EXPECT_EQ(error, ENETUNREACH) << std::strerror(error);
    }
}

// Relayed data between two allocations (one client in each home) goes from
// relay port to relay port and to each client as a Data indication or
// ChannelData, and each such datagram is counted once. When the lab goes,
// its namespaces and its relay go with it.
TEST_F(NetnsLabTest, CountsWhatTheRelayRelaysAndLeavesNothingBehind)
{
    start_lab({});
    if (!lab)
        return;
    TurnClient a(socket_in(lab->home_a()), relay(), lab->relay_username(), lab->relay_password());
    TurnClient b(socket_in(lab->home_b()), relay(), lab->relay_username(), lab->relay_password());
    auto relayed_a = a.allocate();
    auto relayed_b = b.allocate();
    ASSERT_TRUE(relayed_a && relayed_b) << lab->relay_log();
    // Each allocation has to lie on the relay's address and inside its port range.
    for (auto const& relayed : { *relayed_a, *relayed_b }) {
        EXPECT_EQ(relayed.ip, NetnsLab::relay_address);
        EXPECT_GE(relayed.port, NetnsLab::relay_min_port);
        EXPECT_LE(relayed.port, NetnsLab::relay_max_port);
    }
    ASSERT_TRUE(a.permit(*relayed_b) && b.permit(*relayed_a)) << lab->relay_log();
    // Read after the allocations and permissions, so that the differences below start from the
    // test's own data.
    auto before = lab->relay_counters();

    std::string const first = "through a send indication", second = "through a channel";
    a.send_indication(*relayed_b, first);
    auto at_b = b.receive_relayed();
    ASSERT_TRUE(at_b) << lab->relay_log();
    EXPECT_EQ(at_b->data, first);
    // B sees A's relayed address as the sender, not the public address of A's router.
    EXPECT_EQ(at_b->peer, relayed_a);

    constexpr std::uint16_t channel_a = 0x4000, channel_b = 0x4001;
    // These requests fall between the two counter readings, yet the client packet count below is
    // still 2, so control messages must not be counted as data.
    ASSERT_TRUE(a.bind_channel(channel_a, *relayed_b) && b.bind_channel(channel_b, *relayed_a)) << lab->relay_log();
    b.send_channel_data(channel_b, second);
    auto at_a = a.receive_relayed();
    ASSERT_TRUE(at_a) << lab->relay_log();
    EXPECT_EQ(at_a->data, second);
    // Channel numbers belong to one client's allocation: B sends on 0x4001, and the same data
    // reaches A under A's own number for B, 0x4000.
    EXPECT_EQ(at_a->channel, channel_a);

    auto after = lab->relay_counters();
    // A 20-byte IPv4 header plus an 8-byte UDP header for each packet.
    constexpr std::uint64_t ip_and_udp = 28;
    EXPECT_EQ(after.relay_port_packets - before.relay_port_packets, 2u);
    // Between the relay ports the data travels bare, so the sum is exact: 2 * 28 + 25 + 17 = 98
    // bytes.
    EXPECT_EQ(after.relay_port_bytes - before.relay_port_bytes, 2 * ip_and_udp + first.size() + second.size());
    EXPECT_EQ(after.client_data_packets - before.client_data_packets, 2u);
    // Towards the clients each payload also carries STUN or ChannelData framing, so this sum is
    // only a lower bound.
    EXPECT_GE(after.client_data_bytes - before.client_data_bytes, 2 * ip_and_udp + first.size() + second.size());

    // Names and credentials are copied out first, because the lab that provides them is destroyed
    // before they are used.
    std::vector<std::string> names = { lab->internet(), lab->router_a(), lab->router_b(), lab->home_a(),
        lab->home_b() };
    auto credentials = lab->relay_username() + ":" + lab->relay_password();
    lab.reset();
    for (auto const& name : names)
        EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
    // A relay that is still running would show the credentials in its command line. Arguments are
    // separated by NUL bytes there, hence the binary read into a string that can hold them.
    // Entries without a cmdline file read as empty and match nothing.
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string command_line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(command_line.find(credentials), std::string::npos) << "still running: " << entry.path();
    }
}

} // namespace
} // namespace test_support
