#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/connection_handler.h"
#include "src/platform/p2p/endpoint_addr.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/protocol_router.h"
#include "src/platform/p2p/relay_settings.h"
#include "src/platform/p2p/runtime.h"
#include "src/platform/p2p/secret_key.h"
#include "src/platform/p2p/socket_address.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace p2p {

class TlsCredentials;
class TurnClient;

// Which local interface addresses the endpoint's address lists.
enum class AddressScope {
    AllInterfaces,
    // Only loopback addresses: peers on this machine, as in tests.
    LoopbackOnly,
};

enum class DialerIdentity {
    Presented,
    Withheld,
};

struct EndpointOptions {
    AddressScope scope = AddressScope::AllInterfaces;
    // STUN servers teach the endpoint its public address; TURN servers also
    // hold a relayed address for it, for peers that cannot reach it directly.
    // Both are listed in its address. Asked once while binding.
    std::vector<RelayServer> relays;
    // How long a dial tries the direct addresses alone before the relayed
    // ones join in.
    std::chrono::milliseconds relay_head_start { 500 };
    // How long the endpoint waits for the relays' first answers at most
    // before its address is complete without them.
    std::chrono::milliseconds relay_budget { 1500 };
    // 0 picks an ephemeral port; a fixed one keeps the address stable across
    // restarts for peers that stored it.
    uint16_t port = 0;
    // Withheld: dial without presenting a certificate. Every acceptor refuses
    // such a dialler; this exists to check exactly that.
    DialerIdentity dialer_identity = DialerIdentity::Presented;
};

// A QUIC endpoint: one UDP socket (IPv6 with IPv4-mapped addresses, or IPv4
// where IPv6 is missing) on an ephemeral port, bound to every interface, that
// both dials and accepts. Peers are authenticated by Ed25519 keys in mutual
// TLS 1.3. Its event loop runs as one long job on the given runtime and owns
// every connection; other threads reach it through connect() and post().
class Endpoint {
public:
    // The runtime must outlive the endpoint and keep a worker free for it.
    static base::Result<std::unique_ptr<Endpoint>, P2pError> bind(Runtime& runtime, SecretKey key,
        EndpointOptions options = {});
    // Closes every connection (peers are told) and waits for the loop to end.
    // Must not run on the loop thread.
    ~Endpoint();

    Endpoint(Endpoint const&) = delete;
    Endpoint& operator=(Endpoint const&) = delete;

    PublicKey const& public_key() const { return m_key.public_key(); }
    // This endpoint's address: its key, every usable local interface address
    // with the bound port, its public address as a STUN or TURN server saw
    // it, the configured relays and its relayed address on them. The relays
    // are asked after bind() returns, so that nobody waits for them: until
    // they answered (see wait_for_relays()) the address lists the local
    // addresses and relay URLs only. Thread-safe.
    EndpointAddr addr() const;
    uint16_t port() const { return m_port; }
    // Waits until the relays have answered or their time is up; whether
    // that happened within `timeout`. At once without relays.
    bool wait_for_relays(std::chrono::milliseconds timeout) const;
    // Runs `listener` on the loop thread whenever the address changed: once
    // the relays have answered or their time is up (at once if that happened
    // already), and again when a relay's answer comes late or is lost.
    // Thread-safe.
    void on_address_changed(std::function<void()> listener);
    // What went wrong with the configured relays, for the log; complete
    // once they have answered. Thread-safe.
    std::vector<std::string> relay_problems() const;

    // Installs the protocols accepted from now on. Thread-safe.
    void start_router(ProtocolRouter router);
    // Dials the peer's direct addresses 50 ms apart (so that two peers
    // dialling each other open their NATs for each other), then, after a
    // head start, its relayed addresses too; the first connection to be
    // established wins and the others are closed. Checks that the peer holds
    // addr.id. The handler then gets on_established or on_connect_failed on
    // the loop thread. Thread-safe.
    void connect(EndpointAddr const& addr, std::string alpn, std::unique_ptr<ConnectionHandler> handler);
    // Runs the job on the loop thread soon. Thread-safe, never blocks; jobs
    // posted after destruction began are dropped.
    void post(std::function<void()> job);

private:
    friend class Connection;
    struct DialJob;

    Endpoint(Runtime& runtime, SecretKey key);
    base::Result<void, P2pError> open_socket(uint16_t port);
    void find_interface_addresses();
    // The address from the interfaces and what the relays told so far.
    EndpointAddr collect_addresses() const;
    void run_loop();
    void run_posted_jobs();
    void read_packets(uint64_t now);
    void arm_timer();
    void reap(uint64_t now);
    void start_dial(std::unique_ptr<DialJob> job, uint64_t now);
    void start_attempt(DialJob& job, SocketAddress const& target, TurnClient* relay, uint64_t now);
    void start_next_direct(DialJob& job, uint64_t now);
    void start_relay_stage(DialJob& job, uint64_t now);
    void advance_dials(uint64_t now);
    void finish_dial(DialJob& job, std::optional<P2pError> failure);
    void start_gathering(std::vector<RelayServer> const& servers, uint64_t now);
    void finish_gathering();
    void publish_address();
    uint64_t relay_generation() const;
    TurnClient* relay_for(SocketAddress const& server);

    // For connections.
    void register_cid(std::vector<uint8_t> const& cid, Connection* connection);
    void unregister_cid(std::vector<uint8_t> const& cid);
    std::unique_ptr<ConnectionHandler> create_handler(std::string const& alpn);
    // The handler of the dial this connection won, when it was an attempt
    // of one; the dial's other attempts are closed.
    std::unique_ptr<ConnectionHandler> claim_dial(Connection* winner);
    // Through `relay` when given, else straight from the socket.
    void send_datagram(SocketAddress const& remote, uint8_t const* data, size_t length, TurnClient* relay = nullptr);
    // `length` bytes of back-to-back packets of `segment` bytes each (the
    // last may be shorter).
    void send_datagrams(SocketAddress const& remote, uint8_t const* data, size_t length, size_t segment,
        TurnClient* relay = nullptr);
    void route_packet(SocketAddress const& remote, uint8_t const* data, size_t length, uint64_t now,
        TurnClient* relay);

    Runtime& m_runtime;
    SecretKey m_key;
    std::unique_ptr<TlsCredentials> m_credentials;
    std::unique_ptr<TlsCredentials> m_dial_credentials;
    mutable std::mutex m_addr_mutex;
    mutable std::condition_variable m_addr_changed;
    // Guarded by m_addr_mutex.
    EndpointAddr m_addr;
    std::vector<std::string> m_relay_problems;
    bool m_gathering = false;
    uint16_t m_port = 0;
    int m_socket = -1;
    int m_wake_fd = -1;
    int m_timer_fd = -1;
    int m_epoll_fd = -1;
    bool m_dual_stack = false;
    bool m_segmentation_offload = true;
    SocketAddress m_local;

    std::mutex m_jobs_mutex;
    std::vector<std::function<void()>> m_jobs;
    bool m_stop_requested = false;
    bool m_loop_started = false;
    std::promise<void> m_loop_finished;

    // Loop thread only.
    ProtocolRouter m_router;
    std::list<std::unique_ptr<Connection>> m_connections;
    std::unordered_map<std::string, Connection*> m_cids;
    std::list<std::unique_ptr<DialJob>> m_dial_jobs;
    std::unordered_map<Connection*, DialJob*> m_attempts;
    std::vector<std::unique_ptr<TurnClient>> m_relays;
    std::vector<std::string> m_relay_urls;
    std::vector<SocketAddress> m_interface_addresses;
    AddressScope m_scope = AddressScope::AllInterfaces;
    uint64_t m_gather_deadline = UINT64_MAX;
    std::vector<std::function<void()>> m_address_listeners;
    uint64_t m_published_generation = 0;
    uint64_t m_relay_head_start = 0;
    std::vector<uint8_t> m_rx_buffer;
    bool m_stopping = false;
};

} // namespace p2p
