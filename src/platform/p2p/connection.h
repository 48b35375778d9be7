#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/connection_handler.h"
#include "src/platform/p2p/connection_memory.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/public_key.h"
#include "src/platform/p2p/socket_address.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ngtcp2_conn;
struct ngtcp2_crypto_conn_ref;
struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

namespace p2p {

class Endpoint;
class TurnClient;

enum class ConnectionSide {
    Dialer,
    Acceptor,
};

enum class StreamDirection {
    Unidirectional,
    Bidirectional,
};

// One QUIC connection of an endpoint, authenticated both ways by Ed25519
// certificates. Owned by the endpoint; used only on its event loop thread
// (from inside ConnectionHandler calls or jobs posted to the endpoint).
class Connection {
public:
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    ConnectionSide side() const { return m_side; }
    PublicKey const& remote_key() const { return m_remote_key; }
    std::string const& alpn() const { return m_alpn; }
    SocketAddress const& remote_address() const { return m_remote; }
    // Whether its packets go through a TURN relay now.
    bool is_relayed() const { return m_relay && m_remote == m_relay_remote; }
    bool is_established() const { return m_established; }

    base::Result<StreamId, P2pError> open_stream(StreamDirection direction);
    // Queues bytes on a stream this side may send on; they stay buffered until
    // acknowledged.
    base::Result<void, P2pError> send(StreamId stream, std::vector<uint8_t> bytes);
    // Ends the stream after its queued bytes.
    base::Result<void, P2pError> finish(StreamId stream);
    // Bytes queued on the stream and not yet acknowledged by the peer.
    uint64_t unacknowledged_bytes(StreamId stream) const;

    // Closes at the next write; the handler then gets on_closed(LocalClose).
    void close();
    // Closes with an application error; the endpoint reports the message to
    // the protocol router's error sink.
    void close_with_error(std::string message);

private:
    friend class Endpoint;
    struct SendStream;
    struct Callbacks;

    enum class Outcome {
        Alive,
        Done,
    };

    Connection(Endpoint& endpoint, ConnectionSide side, SocketAddress local, SocketAddress remote);

    static base::Result<std::unique_ptr<Connection>, P2pError> create_dialer(Endpoint& endpoint,
        gnutls_certificate_credentials_st* credentials, SocketAddress const& local, SocketAddress const& remote,
        PublicKey const& expected_key, std::string const& alpn, uint64_t now);
    static base::Result<std::unique_ptr<Connection>, P2pError> create_acceptor(Endpoint& endpoint,
        gnutls_certificate_credentials_st* credentials, SocketAddress const& local, SocketAddress const& remote,
        std::vector<std::string> const& alpns, uint8_t const* packet, size_t length, uint64_t now);

    Outcome read_packet(SocketAddress const& remote, uint8_t const* data, size_t length, uint64_t now,
        TurnClient* relay = nullptr);
    Outcome handle_expiry(uint64_t now);
    // Routes the connection's relayed path through `relay`. On the dialling
    // side that path is known by a local address of its own (our relayed
    // address), which keeps it apart from a direct path to migrate to.
    void route_through(TurnClient* relay, SocketAddress const& remote, SocketAddress const& local);
    // Direct addresses of the peer to try moving a relayed connection to.
    void set_direct_candidates(std::vector<SocketAddress> candidates);
    void probe_direct_path(uint64_t now);
    TurnClient* route_for(SocketAddress const& remote) const
    {
        return m_relay && remote == m_relay_remote ? m_relay : nullptr;
    }
    Outcome flush(uint64_t now);
    uint64_t expiry() const;
    bool is_done() const { return m_done; }
    // Whether any packet from the peer has been taken: the path works.
    bool has_heard_from_peer() const { return m_heard; }
    P2pError failure() const { return m_failure; }
    std::optional<std::string> const& error_message() const { return m_error_message; }
    std::unique_ptr<ConnectionHandler> take_handler() { return std::move(m_handler); }
    // The endpoint is going away: tell the peer and the handler.
    void shut_down(uint64_t now);

    base::Result<void, P2pError> set_up_tls(gnutls_certificate_credentials_st* credentials,
        std::vector<std::string> const& alpns);
    Outcome fail(P2pError error);
    Outcome close_with_library_error(int error, uint64_t now);
    void write_close_packet(uint64_t now);
    void send_datagram(uint8_t const* data, size_t length);
    bool pacing_is_sane() const;
    SendStream* find_send_stream(StreamId stream);
    void mark_established();

    Endpoint& m_endpoint;
    ConnectionSide m_side;
    SocketAddress m_local;
    SocketAddress m_remote;
    // The address of the socket; m_local is the current path's, which
    // differs on a relayed path.
    SocketAddress m_socket_local;
    // The relay the relayed path goes through, the peer's address on it and
    // the local address that path is known by; none for a direct connection.
    TurnClient* m_relay = nullptr;
    SocketAddress m_relay_remote;
    SocketAddress m_relay_local;
    std::vector<SocketAddress> m_direct_candidates;
    size_t m_next_candidate = 0;
    uint64_t m_next_probe = UINT64_MAX;
    uint64_t m_probe_interval = 0;
    bool m_probing = false;
    uint64_t m_now = 0;
    // Declared before the library connection so that it goes after it.
    ConnectionMemory m_memory;
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_int* m_session = nullptr;
    std::unique_ptr<ngtcp2_crypto_conn_ref> m_conn_ref;
    std::unique_ptr<ConnectionHandler> m_handler;
    std::optional<PublicKey> m_expected_key;
    PublicKey m_remote_key;
    std::string m_alpn;
    bool m_established = false;
    bool m_heard = false;
    bool m_confirmed_pending = false;
    bool m_done = false;
    bool m_close_requested = false;
    bool m_key_mismatch = false;
    P2pError m_failure = P2pError::LocalClose;
    std::optional<std::string> m_error_message;
    std::map<StreamId, std::unique_ptr<SendStream>> m_send_streams;
    std::vector<uint8_t> m_tx_buffer;
    std::vector<std::vector<uint8_t>> m_registered_cids;
};

} // namespace p2p
