/*
 * Runs the STUN and TURN exchanges as a state machine with no thread or clock of its own: the
 * owner passes in datagrams and the current time, and asks expiry() when to call on_timer(). A
 * request waits in m_pending under its transaction id and is resent until handle_response()
 * matches an answer, which sets the next request or deadline. Peers sit in two maps, by address
 * text and by channel number, that are filled and cleared together. A failure drops the whole
 * session and, unless it is permanent, sets a time to start over.
 */
#include "src/platform/p2p/turn_client.h"

#include <algorithm>
#include <cstring>
#include <ngtcp2/ngtcp2.h>

namespace p2p {

namespace {

// The wait doubles after each resend: copies go out at 0, 0.25, 0.75, 1.75, 3.75 and 7.75 s, and
// the request is given up at 15.75 s.
constexpr uint64_t first_resend = 250 * NGTCP2_MILLISECONDS;
constexpr int max_tries = 6;
// Permissions last five minutes and channels ten; both are renewed early.
constexpr uint64_t permission_refresh = 240 * NGTCP2_SECONDS;
constexpr uint64_t channel_retry = 5 * NGTCP2_SECONDS;
constexpr uint32_t requested_lifetime = 600;
// The attribute holds the IP protocol number, 17 for UDP, in its top byte and zeros in the other
// three: 0x11000000.
constexpr uint32_t udp_transport = 17u << 24;
// A server that keeps answering "stale nonce" is not making progress.
constexpr int max_nonce_renewals = 4;
constexpr uint64_t first_recovery = 2 * NGTCP2_SECONDS;
constexpr uint64_t max_recovery_delay = 16 * NGTCP2_SECONDS;
// A relay that is down, restarted or lost our allocation is asked again:
// 5 s after the failure, then twice as long each time, up to 5 min.
constexpr uint64_t first_retry = 5 * NGTCP2_SECONDS;
// The waits run 5, 10, 20, 40, 80, 160 and then 300 s, since 320 is cut to the maximum.
constexpr uint64_t max_retry = 300 * NGTCP2_SECONDS;

} // namespace

TurnClient::TurnClient(RelayServer server, SocketAddress server_address, bool dual_stack, SendFunction send)
    : m_server(std::move(server))
    , m_server_address(server_address)
    , m_dual_stack(dual_stack)
    , m_send(std::move(send))
    , m_recovery_delay(first_recovery)
    , m_retry_delay(first_retry)
{
}

// The text form is the key of m_peers. on_datagram() converts a peer to the socket's form before
// calling this, so its keys match those made from the addresses given to send_to().
std::string TurnClient::key_of(SocketAddress const& address)
{
    return address.to_text();
}

// Peer addresses inside TURN messages must carry their real family, so an IPv4-mapped address is
// turned back into IPv4 before it is written.
SocketAddress TurnClient::plain(SocketAddress const& address) const
{
    return address.unmapped();
}

SocketAddress TurnClient::socket_form(SocketAddress const& address) const
{
    return m_dual_stack ? address.to_ipv6_mapped() : address;
}

void TurnClient::start(uint64_t now)
{
    switch (m_server.scheme) {
    case RelayScheme::Stun:
        request(Purpose::Binding, now);
        break;
    case RelayScheme::Turn:
        request(Purpose::Allocate, now);
        break;
    case RelayScheme::Turns:
        fail("turns: relays (TURN over TLS) are not supported; use a turn: URL", now, Retry::Never);
        break;
    }
}

void TurnClient::send(std::vector<uint8_t> const& bytes)
{
    m_send(m_server_address, bytes);
}

// Encodes one request from the current session state. Until a 401 has supplied realm and nonce
// there is no key, so the first Allocate goes out bare; that is how the challenge is obtained.
// Binding returns early and never carries credentials.
std::vector<uint8_t> TurnClient::build(Purpose purpose, stun::TransactionId const& id, Peer const* peer,
    uint16_t channel)
{
    using stun::Builder;
    using stun::Class;
    using stun::Method;
    Method method = Method::Binding;
    switch (purpose) {
    case Purpose::Binding:
        return Builder(Method::Binding, Class::Request, id).finish();
    case Purpose::Allocate:
        method = Method::Allocate;
        break;
    case Purpose::Refresh:
        method = Method::Refresh;
        break;
    case Purpose::Permission:
        method = Method::CreatePermission;
        break;
    case Purpose::Channel:
        method = Method::ChannelBind;
        break;
    }
    Builder builder(method, Class::Request, id);
    if (purpose == Purpose::Allocate) {
        builder.add_u32(stun::attr::requested_transport, udp_transport);
        builder.add_u32(stun::attr::lifetime, requested_lifetime);
    }
    // Lifetime 0 asks the server to delete the allocation, so m_released must be set before a
    // releasing Refresh is built.
    if (purpose == Purpose::Refresh)
        builder.add_u32(stun::attr::lifetime, m_released ? 0 : requested_lifetime);
    // The permission names our own relayed address. TURN permissions compare the IP address and
    // ignore the port, so this one covers other allocations on the same relay IP.
    if (purpose == Purpose::Permission && m_relayed)
        builder.add_xor_address(stun::attr::xor_peer_address, *m_relayed);
    if (purpose == Purpose::Channel && peer) {
        // The channel number fills the upper 16 bits and the lower 16 are reserved: channel 0x4001
        // is sent as 0x40010000.
        builder.add_u32(stun::attr::channel_number, uint32_t(channel) << 16);
        builder.add_xor_address(stun::attr::xor_peer_address, plain(peer->address));
    }
    if (!m_key)
        return builder.finish();
    builder.add_text(stun::attr::username, m_server.username);
    builder.add_text(stun::attr::realm, m_realm);
    builder.add_text(stun::attr::nonce, m_nonce);
    return builder.finish(*m_key);
}

// Builds, sends and records a request. The bytes are kept so that a resend repeats the same
// transaction id and an answer to any copy matches.
stun::TransactionId TurnClient::request(Purpose purpose, uint64_t now, std::string peer, uint16_t channel)
{
    auto id = stun::new_transaction_id();
    Pending pending;
    pending.purpose = purpose;
    pending.peer = std::move(peer);
    pending.channel = channel;
    // A Channel request needs its peer in m_peers already; otherwise build() gets null and leaves
    // out the channel and the address.
    auto found = pending.peer.empty() ? m_peers.end() : m_peers.find(pending.peer);
    pending.bytes = build(purpose, id, found == m_peers.end() ? nullptr : &found->second, channel);
    pending.interval = first_resend;
    pending.resend_at = now + first_resend;
    pending.tries = 1;
    send(pending.bytes);
    m_pending[id] = std::move(pending);
    return id;
}

void TurnClient::allocate_again(uint64_t now)
{
    // The server keeps the released allocation's session for a few seconds
    // and answers 437 until it is gone; asking again at once keeps it there.
    if (m_recovery_delay > max_recovery_delay) {
        fail("the relay keeps an earlier allocation of this address", now);
        return;
    }
    // Calls in a row wait 2, 4, 8 and 16 s, 30 s in all; the fifth finds the delay at 32 s and
    // fails above. A successful Allocate or a fresh retry sets it back to 2 s.
    m_allocate_at = now + m_recovery_delay;
    m_recovery_delay *= 2;
}

void TurnClient::fail(std::string reason, uint64_t now, Retry retry)
{
    // Wrong or missing credentials, or a kind of relay we cannot use, stay
    // so until the user changes the settings, which means a restart.
    if (retry == Retry::Later) {
        m_retry_at = now + m_retry_delay;
        m_retry_delay = std::min(m_retry_delay * 2, max_retry);
    }
    // Clearing the pending requests below makes late answers from the old session unknown, so they
    // are dropped. m_next_channel is left alone, so the next session does not reuse this one's
    // channel numbers.
    ++m_generation;
    m_state = State::Failed;
    m_failure = std::move(reason);
    m_pending.clear();
    m_peers.clear();
    m_channels.clear();
    m_relayed.reset();
    m_allocation_refresh_at = UINT64_MAX;
    m_permission_refresh_at = UINT64_MAX;
}

void TurnClient::on_datagram(std::span<uint8_t const> datagram, uint64_t now, DeliverFunction const& deliver)
{
    // The top two bits tell the formats apart: 01 is channel data, whose numbers start at 0x4000,
    // while a STUN message starts with 00.
    if (!datagram.empty() && (datagram[0] & 0xC0) == 0x40) {
        auto frame = stun::parse_channel_data(datagram);
        if (!frame)
            return;
        // A number without an entry, such as one from before a failure, has no peer to report, so
        // the frame is dropped.
        auto channel = m_channels.find(frame->channel);
        if (channel == m_channels.end())
            return;
        auto peer = m_peers.find(channel->second);
        if (peer == m_peers.end())
            return;
        deliver(peer->second.address, frame->data);
        return;
    }
    auto message = stun::parse(datagram);
    if (!message)
        return;
    if (message->kind == stun::Class::Indication && message->method == stun::Method::Data) {
        auto peer = message->xor_address(stun::attr::xor_peer_address);
        auto const* data = message->find(stun::attr::data);
        if (!peer || !data || m_state != State::Ready)
            return;
        auto address = socket_form(*peer);
        auto key = key_of(address);
        // With the channel numbers used up the data is still delivered, but the peer gets no entry
        // and routes() stays false for it.
        if (!m_peers.contains(key) && m_next_channel <= stun::last_channel) {
            // A peer reaching us first: answers go back through a channel of
            // our own, which the server already permits for its address.
            uint16_t channel = m_next_channel++;
            // Both maps are filled before the request, which looks the peer up by its key.
            m_peers[key] = Peer { address, channel, false, 0 };
            m_channels[channel] = key;
            request(Purpose::Channel, now, key, channel);
        }
        deliver(address, data->value);
        return;
    }
    if (message->kind == stun::Class::Success || message->kind == stun::Class::Error)
        handle_response(*message, now);
}

void TurnClient::handle_response(stun::Message const& message, uint64_t now)
{
    auto found = m_pending.find(message.transaction);
    if (found == m_pending.end())
        return;
    // Once authenticated, only answers that prove the server knows the key
    // count: anyone on the path could forge a relayed address otherwise.
    if (message.kind == stun::Class::Success && m_key && !message.integrity_matches(*m_key))
        return;
    // The entry is taken out first because request() and fail() below change m_pending; it also
    // means a repeated answer is ignored.
    Pending pending = std::move(found->second);
    m_pending.erase(found);

    if (message.kind == stun::Class::Error) {
        // An error without a code becomes 0, matches none of the special cases and ends in the
        // switch below.
        int code = message.error_code().value_or(0);
        auto realm = message.text(stun::attr::realm);
        auto nonce = message.text(stun::attr::nonce);
        // The first 401 is the server's normal challenge. One that comes when a key is already in
        // use means the credentials were refused.
        if (code == 401 && pending.purpose != Purpose::Binding && nonce && realm) {
            if (m_key) {
                fail("the relay refused the credentials", now, Retry::Never);
                return;
            }
            if (m_server.username.empty()) {
                fail("the relay wants credentials and none are configured for it", now, Retry::Never);
                return;
            }
            m_realm = *realm;
            m_nonce = *nonce;
            // The key depends on the realm, and build() reads realm, nonce and key, so all three
            // are set before the request is repeated.
            m_key = stun::long_term_key(m_server.username, m_realm, m_server.password);
            request(pending.purpose, now, pending.peer, pending.channel);
            return;
        }
        // The count is carried into the new request, so an endless run of stale nonces ends: tries
        // 1 to 4 each renew, and the fifth such answer is handled as an ordinary error. Resends
        // add to the same count.
        if (code == 438 && nonce && pending.tries <= max_nonce_renewals) {
            m_nonce = *nonce;
            auto id = request(pending.purpose, now, pending.peer, pending.channel);
            m_pending[id].tries = pending.tries + 1;
            return;
        }
        if (code == 437 && pending.purpose == Purpose::Allocate && !m_released) {
            // An allocation from an earlier run on this port is still there:
            // release it, then allocate afresh.
            m_released = true;
            request(Purpose::Refresh, now);
            return;
        }
        // The release was refused, but the way on is the same as after a success: wait, then
        // allocate again.
        if (pending.purpose == Purpose::Refresh && m_released && m_state == State::Working) {
            m_released = false;
            allocate_again(now);
            return;
        }
        switch (pending.purpose) {
        case Purpose::Binding:
        case Purpose::Allocate:
            fail("the relay refused: error " + std::to_string(code), now);
            return;
        case Purpose::Refresh:
            // An error after a deliberate release() changes nothing, as the client has already
            // stopped.
            if (!m_released)
                fail("the relay dropped the allocation: error " + std::to_string(code), now);
            return;
        case Purpose::Permission:
            m_permission_refresh_at = now + channel_retry;
            return;
        case Purpose::Channel:
            if (auto peer = m_peers.find(pending.peer); peer != m_peers.end())
                peer->second.refresh_at = now + channel_retry;
            return;
        }
        return;
    }

    switch (pending.purpose) {
    case Purpose::Binding:
        if (auto mapped = message.xor_address(stun::attr::xor_mapped_address)) {
            m_reflexive = mapped;
            m_state = State::Ready;
            m_retry_delay = first_retry;
            ++m_generation;
        }
        return;
    case Purpose::Allocate: {
        auto relayed = message.xor_address(stun::attr::xor_relayed_address);
        if (!relayed) {
            fail("the relay's answer has no relayed address", now);
            return;
        }
        m_relayed = relayed;
        m_reflexive = message.xor_address(stun::attr::xor_mapped_address);
        uint64_t lifetime = message.u32(stun::attr::lifetime).value_or(requested_lifetime);
        // Refreshing at half the lifetime leaves time for resends, and 30 s is the least wait: 600
        // s gives 300 s, 40 s gives 30 s. Without the attribute the requested lifetime is assumed.
        m_allocation_refresh_at = now + std::max<uint64_t>(lifetime / 2, 30) * NGTCP2_SECONDS;
        m_state = State::Ready;
        m_retry_delay = first_retry;
        m_recovery_delay = first_recovery;
        ++m_generation;
        // Other allocations on this server reach us without our asking
        // first: that is how two relayed peers meet.
        request(Purpose::Permission, now);
        return;
    }
    case Purpose::Refresh:
        // Two paths end here. In Working, an old allocation was cleared after a 437 and a new one
        // is wanted; otherwise release() asked for it and the client stays stopped.
        if (m_released) {
            m_released = false;
            if (m_state == State::Working)
                allocate_again(now);
            else
                m_state = State::Failed;
            return;
        }
        m_allocation_refresh_at
            = now + std::max<uint64_t>(message.u32(stun::attr::lifetime).value_or(requested_lifetime) / 2, 30)
                * NGTCP2_SECONDS;
        return;
    case Purpose::Permission:
        m_permission_refresh_at = now + permission_refresh;
        return;
    case Purpose::Channel:
        if (auto peer = m_peers.find(pending.peer); peer != m_peers.end()) {
            // From now on send_to() uses the short channel framing for this peer.
            peer->second.bound = true;
            // A channel binding also renews the peer's permission, which runs out first, so the
            // shorter permission interval is used.
            peer->second.refresh_at = now + permission_refresh;
        }
        return;
    }
}

uint64_t TurnClient::expiry() const
{
    uint64_t next = std::min({ m_allocation_refresh_at, m_permission_refresh_at, m_allocate_at, m_retry_at });
    for (auto const& [id, pending] : m_pending)
        next = std::min(next, pending.resend_at);
    for (auto const& [key, peer] : m_peers) {
        // Zero means no refresh is due; counting it would make the result 0 and wake the loop
        // without pause.
        if (peer.refresh_at != 0)
            next = std::min(next, peer.refresh_at);
    }
    return next;
}

// Resends and timeouts come first, then a delayed Allocate or a full retry, and last the
// refreshes, which need a live session. Each deadline is disarmed before its request goes out, so
// it cannot fire again while the answer is awaited.
void TurnClient::on_timer(uint64_t now)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto& pending = it->second;
        if (pending.resend_at > now) {
            ++it;
            continue;
        }
        if (pending.tries >= max_tries) {
            // Copied because the erase below destroys the entry.
            Purpose purpose = pending.purpose;
            std::string peer = pending.peer;
            it = m_pending.erase(it);
            if (purpose == Purpose::Binding || purpose == Purpose::Allocate) {
                fail("no answer from the relay", now);
                // fail() has emptied m_pending, so the iterator is no longer valid and the loop
                // cannot go on.
                return;
            }
            if (purpose == Purpose::Channel) {
                if (auto found = m_peers.find(peer); found != m_peers.end())
                    found->second.refresh_at = now + channel_retry;
            }
            if (purpose == Purpose::Permission)
                m_permission_refresh_at = now + channel_retry;
            if (purpose == Purpose::Refresh && !m_released)
                m_allocation_refresh_at = now + channel_retry;
            continue;
        }
        send(pending.bytes);
        ++pending.tries;
        pending.interval *= 2;
        pending.resend_at = now + pending.interval;
        ++it;
    }
    if (m_allocate_at <= now) {
        m_allocate_at = UINT64_MAX;
        request(Purpose::Allocate, now);
    }
    if (m_retry_at <= now) {
        m_retry_at = UINT64_MAX;
        // The state must be Working before the new Allocate, because the handling of a leftover
        // allocation allocates again only in that state.
        m_state = State::Working;
        m_released = false;
        m_recovery_delay = first_recovery;
        // A restarted server knows neither our nonce nor our realm: start
        // over with its challenge, as on the first run.
        m_key.reset();
        m_realm.clear();
        m_nonce.clear();
        request(is_relay() ? Purpose::Allocate : Purpose::Binding, now);
    }
    if (m_state != State::Ready)
        return;
    if (m_allocation_refresh_at <= now) {
        m_allocation_refresh_at = UINT64_MAX;
        request(Purpose::Refresh, now);
    }
    if (m_permission_refresh_at <= now) {
        m_permission_refresh_at = UINT64_MAX;
        request(Purpose::Permission, now);
    }
    // request() looks peers up but adds none, so calling it inside this loop is fine.
    for (auto& [key, peer] : m_peers) {
        if (peer.refresh_at != 0 && peer.refresh_at <= now) {
            peer.refresh_at = 0;
            request(Purpose::Channel, now, key, peer.channel);
        }
    }
}

void TurnClient::send_to(SocketAddress const& peer, std::span<uint8_t const> bytes, uint64_t now)
{
    if (m_state != State::Ready || !m_relayed)
        return;
    auto key = key_of(peer);
    auto found = m_peers.find(key);
    if (found == m_peers.end()) {
        // A new peer needs a channel number; when they have run out its packets are dropped.
        if (m_next_channel > stun::last_channel)
            return;
        uint16_t channel = m_next_channel++;
        found = m_peers.emplace(key, Peer { peer, channel, false, 0 }).first;
        m_channels[channel] = key;
        // The server handles the binding before the indications sent after
        // it, so the permission it installs is in place for them.
        request(Purpose::Channel, now, key, channel);
    }
    if (found->second.bound) {
        // Four header bytes go before the payload, so 1200 bytes become 1204. The buffer is a
        // member so that its memory is reused from packet to packet.
        m_frame.resize(stun::channel_header_size + bytes.size());
        stun::write_channel_header(m_frame.data(), found->second.channel, bytes.size());
        std::memcpy(m_frame.data() + stun::channel_header_size, bytes.data(), bytes.size());
        send(m_frame);
        return;
    }
    // Used until the binding is confirmed. An indication gets no answer, so it is not recorded in
    // m_pending or resent.
    auto indication = stun::Builder(stun::Method::Send, stun::Class::Indication, stun::new_transaction_id())
                          .add_xor_address(stun::attr::xor_peer_address, plain(peer))
                          .add(stun::attr::data, bytes)
                          .finish({}, false);
    send(indication);
}

void TurnClient::release(uint64_t now)
{
    // Cancelled before the checks, so that a client that has already failed does not come back
    // later.
    m_retry_at = UINT64_MAX;
    if (m_state != State::Ready || !m_relayed || m_released)
        return;
    m_released = true;
    // Leaving Ready stops send_to() and the refreshes at once, while on_timer() still resends the
    // release because it handles pending requests before it checks the state.
    m_state = State::Failed;
    request(Purpose::Refresh, now);
}

} // namespace p2p
