#pragma once

#include "src/platform/p2p/relay_settings.h"
#include "src/platform/p2p/socket_address.h"
#include "src/platform/p2p/stun.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace p2p {

// The client side of one STUN or TURN server, over the endpoint's own UDP
// socket: it learns the endpoint's public (server-reflexive) address and, for
// a TURN server, holds an allocation whose relayed address peers can send
// to. Peers are reached through channels (four bytes of framing per packet);
// until a channel is bound, through Send indications. It keeps the
// allocation, its permissions and channels refreshed. Not thread-safe: it
// lives on the endpoint's loop.
class TurnClient {
public:
    enum class State {
        Working,
        Ready,
        Failed,
    };

    using SendFunction = std::function<void(SocketAddress const& to, std::span<uint8_t const> bytes)>;
    using DeliverFunction = std::function<void(SocketAddress const& peer, std::span<uint8_t const> bytes)>;

    // `server_address` in the form the socket sends to (IPv4-mapped on a
    // dual-stack socket); peers are given and reported in that form too.
    TurnClient(RelayServer server, SocketAddress server_address, bool dual_stack, SendFunction send);

    RelayServer const& server() const { return m_server; }
    SocketAddress const& server_address() const { return m_server_address; }
    State state() const { return m_state; }
    // Why the server refused, once failed.
    std::string const& failure() const { return m_failure; }
    std::optional<SocketAddress> const& reflexive_address() const { return m_reflexive; }
    // The allocation's address, in the server's own form (not mapped).
    std::optional<SocketAddress> const& relayed_address() const { return m_relayed; }
    bool is_relay() const { return m_server.scheme == RelayScheme::Turn; }

    void start(uint64_t now);
    // A datagram from the server. Relayed data goes to `deliver` with the
    // peer's address; everything else is the client's own business.
    void on_datagram(std::span<uint8_t const> datagram, uint64_t now, DeliverFunction const& deliver);
    // The next time on_timer() has work, or UINT64_MAX.
    uint64_t expiry() const;
    void on_timer(uint64_t now);

    // Sends one packet to a peer through the allocation, binding a channel
    // to it on first use. Dropped until the allocation is ready.
    void send_to(SocketAddress const& peer, std::span<uint8_t const> bytes, uint64_t now);
    // Whether packets to this peer go through this client.
    bool routes(SocketAddress const& peer) const { return m_peers.contains(key_of(peer)); }
    // Releases the allocation (a refresh with lifetime 0), best effort.
    void release(uint64_t now);

    // Grows whenever the state or the learnt addresses change.
    uint64_t generation() const { return m_generation; }

private:
    enum class Purpose {
        Binding,
        Allocate,
        Refresh,
        Permission,
        Channel,
    };
    struct Pending {
        Purpose purpose = Purpose::Binding;
        std::string peer;
        uint16_t channel = 0;
        std::vector<uint8_t> bytes;
        uint64_t resend_at = 0;
        uint64_t interval = 0;
        int tries = 0;
    };
    struct Peer {
        SocketAddress address;
        uint16_t channel = 0;
        bool bound = false;
        uint64_t refresh_at = 0;
    };

    static std::string key_of(SocketAddress const& address);
    SocketAddress plain(SocketAddress const& address) const;
    SocketAddress socket_form(SocketAddress const& address) const;
    stun::TransactionId request(Purpose purpose, uint64_t now, std::string peer = {}, uint16_t channel = 0);
    std::vector<uint8_t> build(Purpose purpose, stun::TransactionId const& id, Peer const* peer, uint16_t channel);
    void handle_response(stun::Message const& message, uint64_t now);
    enum class Retry {
        Later,
        Never,
    };
    void fail(std::string reason, uint64_t now, Retry retry = Retry::Later);
    void allocate_again(uint64_t now);
    void send(std::vector<uint8_t> const& bytes);

    RelayServer m_server;
    SocketAddress m_server_address;
    bool m_dual_stack = false;
    SendFunction m_send;
    State m_state = State::Working;
    std::string m_failure;
    std::optional<SocketAddress> m_reflexive;
    std::optional<SocketAddress> m_relayed;
    std::string m_realm;
    std::string m_nonce;
    std::optional<std::array<uint8_t, 16>> m_key;
    uint64_t m_allocation_refresh_at = UINT64_MAX;
    uint64_t m_permission_refresh_at = UINT64_MAX;
    uint64_t m_allocate_at = UINT64_MAX;
    // How long to let a released allocation go before allocating again.
    uint64_t m_recovery_delay;
    // When to ask a failed relay again, and how long to wait the next time.
    uint64_t m_retry_at = UINT64_MAX;
    uint64_t m_retry_delay;
    uint64_t m_generation = 0;
    bool m_released = false;
    std::map<stun::TransactionId, Pending> m_pending;
    std::map<std::string, Peer> m_peers;
    std::map<uint16_t, std::string> m_channels;
    uint16_t m_next_channel = stun::first_channel;
    std::vector<uint8_t> m_frame;
};

} // namespace p2p
