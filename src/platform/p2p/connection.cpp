/*
 * Runs one QUIC connection, dialled or accepted, on ngtcp2 with GnuTLS for the handshake. Packets
 * enter through read_packet and timers through handle_expiry; ngtcp2 then calls into Callbacks,
 * which update the connection and inform its handler. send and finish just queue work on a
 * SendStream, and flush turns it into packets. A relayed dialer also probes direct addresses and
 * moves over when one answers. Every ending goes through fail, which sets m_done; after that the
 * entry points do nothing or report the stream closed.
 */
#include "src/platform/p2p/connection.h"

#include "src/platform/p2p/endpoint.h"

#include <cstring>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace p2p {

namespace {

// Length of the ids this side picks for itself. Short-header QUIC packets do not state the length
// of their id, so the receiving side has to know it.
constexpr size_t cid_length = 16;
// Credit granted at the start. Three streams with full windows use up the connection window (3 * 8
// = 24 MiB), and the maxima below keep the same ratio.
constexpr uint64_t stream_window = 8 * 1024 * 1024;
constexpr uint64_t connection_window = 24 * 1024 * 1024;
constexpr uint64_t max_stream_window = 16 * 1024 * 1024;
constexpr uint64_t max_connection_window = 48 * 1024 * 1024;
// Four keep-alive intervals fit into this, so a quiet but working connection is not closed as
// idle.
constexpr uint64_t idle_timeout = 20 * NGTCP2_SECONDS;
constexpr uint64_t keep_alive = 5 * NGTCP2_SECONDS;
constexpr uint64_t handshake_timeout = 5 * NGTCP2_SECONDS;
// A relayed connection keeps trying the peer's direct addresses, more and
// more rarely: a NAT mapping can appear later (the peer dialled us too).
constexpr uint64_t first_probe_interval = 1 * NGTCP2_SECONDS;
// Caps the doubling in path_validation: failed probes are followed by waits of 1, 2, 4, 8, 16 and
// then 30 seconds.
constexpr uint64_t max_probe_interval = 30 * NGTCP2_SECONDS;
// Small enough that the handshake starts without a long wait on a fast path,
// which also keeps the pacer from stalling right after it.
constexpr uint64_t initial_rtt = 10 * NGTCP2_MILLISECONDS;
// Packets written per flush before the loop looks at the socket again.
constexpr size_t max_burst = 64;
// Packets handed to the kernel in one segmented send.
constexpr size_t max_batch = 32;
// Sent along with the message from close_with_error; a plain close sends 0.
constexpr uint64_t application_error = 1;
// TLS alert "no_application_protocol".
constexpr uint64_t no_application_protocol_alert = 120;

// Only TLS 1.3, as QUIC requires, without the middlebox compatibility mode.
constexpr char priority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Connection ids and reset tokens come from here, so a failing source stops the program instead of
// leaving them predictable.
void random_bytes(uint8_t* data, size_t length)
{
    if (gnutls_rnd(GNUTLS_RND_RANDOM, data, length) != 0)
        base::stop("random source failed");
}

// Extracts the raw Ed25519 key from a DER certificate and gives nothing for any other key type.
// Peers are identified by this key, so names, dates and issuer are not read.
std::optional<PublicKey> certificate_key(gnutls_datum_t const& der)
{
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_pubkey_t key = nullptr;
    std::optional<PublicKey> result;
    if (gnutls_x509_crt_init(&certificate) == 0 && gnutls_pubkey_init(&key) == 0
        && gnutls_x509_crt_import(certificate, &der, GNUTLS_X509_FMT_DER) == 0
        && gnutls_pubkey_import_x509(key, certificate, 0) == 0
        && gnutls_pubkey_get_pk_algorithm(key, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
        gnutls_ecc_curve_t curve {};
        gnutls_datum_t x {};
        // GnuTLS allocates x.data, which is therefore freed below even when the curve or size does
        // not match.
        if (gnutls_pubkey_export_ecc_raw2(key, &curve, &x, nullptr, 0) == 0) {
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
                PublicKey found;
                std::memcpy(found.bytes.data(), x.data, 32);
                result = found;
            }
            gnutls_free(x.data);
        }
    }
    // Each handle is released on its own, because the chain above may have stopped after creating
    // just the first.
    if (key)
        gnutls_pubkey_deinit(key);
    if (certificate)
        gnutls_x509_crt_deinit(certificate);
    return result;
}

// Makes an owned copy, which stays valid after the library's id is gone.
std::vector<uint8_t> cid_bytes(ngtcp2_cid const& cid)
{
    return std::vector<uint8_t>(cid.data, cid.data + cid.datalen);
}

} // namespace

// Bytes queued on one stream, kept until acknowledged because the QUIC
// library sends and resends straight from them.
struct Connection::SendStream {
    StreamId id = 0;
    std::deque<std::vector<uint8_t>> chunks;
    uint64_t base = 0; // stream offset of chunks.front()
    // Offsets into the whole stream, kept in the order acked <= sent <= end. Bytes between acked
    // and sent may be resent, so their chunks must stay in place.
    uint64_t acked = 0;
    uint64_t sent = 0;
    uint64_t end = 0;
    size_t send_chunk = 0;         // index of the chunk holding offset `sent`
    uint64_t send_chunk_start = 0; // stream offset of that chunk
    // A request to finish is separate from the FIN having been taken by the library, which may
    // happen several packets later.
    bool fin_requested = false;
    bool fin_sent = false;

    // The second half covers a stream whose bytes are all sent, or that had none, but whose FIN is
    // still due.
    bool has_pending() const { return sent < end || (fin_requested && !fin_sent); }

    // Lists the unsent bytes as pointers into the chunks, without copying or moving the cursor.
    // With chunks of 100 and 50 bytes and sent at 120, it starts at the second chunk, skips 20 and
    // gives 30 bytes.
    size_t gather(ngtcp2_vec* vecs, size_t capacity) const
    {
        size_t count = 0;
        size_t index = send_chunk;
        uint64_t start = send_chunk_start;
        while (count < capacity && index < chunks.size()) {
            auto const& chunk = chunks[index];
            uint64_t skip = sent > start ? sent - start : 0;
            if (skip < chunk.size()) {
                // The library's vector type has a non-const pointer, though the bytes are just
                // read.
                vecs[count].base = const_cast<uint8_t*>(chunk.data()) + skip;
                vecs[count].len = chunk.size() - skip;
                ++count;
            }
            start += chunk.size();
            ++index;
        }
        return count;
    }

    // Moves the cursor past chunks that are sent in full. Going from 0 to 120 over chunks of 100
    // and 50 bytes leaves it on the second chunk, which starts at 100.
    void advance(uint64_t length)
    {
        sent += length;
        while (send_chunk < chunks.size() && send_chunk_start + chunks[send_chunk].size() <= sent) {
            send_chunk_start += chunks[send_chunk].size();
            ++send_chunk;
        }
    }

    // Frees chunks whose last byte is acknowledged. With chunks of 100 and 50 bytes, an
    // acknowledgement up to 120 drops the first and keeps the second, which ends at 150.
    void acknowledge(uint64_t offset, uint64_t length)
    {
        if (offset + length > acked)
            acked = offset + length;
        // The cursor is an index, so it goes down with each removed chunk; requiring it to be
        // above zero keeps it from wrapping.
        while (!chunks.empty() && base + chunks.front().size() <= acked && send_chunk > 0) {
            base += chunks.front().size();
            chunks.pop_front();
            --send_chunk;
        }
    }
};

// The QUIC library's callbacks, forwarded to the connection in user_data.
struct Connection::Callbacks {
    // user_data is the Connection pointer given to ngtcp2 at creation, so the object must stay at
    // one address.
    static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

    // The crypto helper holds just the reference stored in the TLS session and reaches the QUIC
    // connection through this.
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref)
    {
        return static_cast<Connection*>(ref->user_data)->m_conn;
    }

    static void rand(uint8_t* dest, size_t length, ngtcp2_rand_ctx const*) { random_bytes(dest, length); }

    // Supplies another id the peer may address. It is noted in two places: the endpoint routes
    // packets by it, and m_registered_cids lets the destructor withdraw it.
    static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user_data)
    {
        random_bytes(cid->data, length);
        cid->datalen = length;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        auto& connection = self(user_data);
        connection.m_registered_cids.push_back(cid_bytes(*cid));
        connection.m_endpoint.register_cid(cid_bytes(*cid), &connection);
        return 0;
    }

    // Undoes both registrations, so the endpoint stops routing a retired id here.
    static int remove_connection_id(ngtcp2_conn*, ngtcp2_cid const* cid, void* user_data)
    {
        auto& connection = self(user_data);
        auto bytes = cid_bytes(*cid);
        std::erase(connection.m_registered_cids, bytes);
        connection.m_endpoint.unregister_cid(bytes);
        return 0;
    }

    // An acceptor is established at this point. A dialer returns early and waits for
    // handshake_confirmed.
    static int handshake_completed(ngtcp2_conn*, void* user_data)
    {
        auto& connection = self(user_data);
        if (connection.m_side != ConnectionSide::Acceptor)
            return 0;
        // The client's certificate was checked before its Finished arrived.
        gnutls_datum_t protocol {};
        if (gnutls_alpn_get_selected_protocol(connection.m_session, &protocol) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        connection.m_alpn.assign(reinterpret_cast<char const*>(protocol.data), protocol.size);
        // The handler depends on the negotiated protocol and must exist before mark_established,
        // which calls on_established on it. Without one, the callback failure ends the connection.
        connection.m_handler = connection.m_endpoint.create_handler(connection.m_alpn);
        if (!connection.m_handler)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        connection.mark_established();
        return 0;
    }

    static int handshake_confirmed(ngtcp2_conn*, void* user_data)
    {
        // TLS 1.3 completes on the client before the server has checked the
        // client's certificate; confirmation comes after that check.
        // Handlers open streams when told; the library does not expect
        // that from inside its own callback, so the news waits until the
        // packet is processed.
        auto& connection = self(user_data);
        if (connection.m_side == ConnectionSide::Dialer)
            connection.m_confirmed_pending = true;
        return 0;
    }

    static int recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t, uint8_t const* data,
        size_t length, void* user_data, void*)
    {
        auto& connection = self(user_data);
        if (connection.m_handler && connection.m_established) {
            auto fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) ? StreamFin::Finished : StreamFin::More;
            connection.m_handler->on_stream_data(connection, stream_id, std::span<uint8_t const>(data, length), fin);
        }
        // Gives the credit back on both levels; without this the peer would stall once a stream or
        // the connection had used its window. The span is not kept past this callback, so a
        // handler must copy what it needs.
        ngtcp2_conn_extend_max_stream_offset(conn, stream_id, length);
        ngtcp2_conn_extend_max_offset(conn, length);
        return 0;
    }

    // Releases acknowledged chunks first and then tells the handler, which sees the lower
    // unacknowledged_bytes and can queue more.
    static int acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t length,
        void* user_data, void*)
    {
        auto& connection = self(user_data);
        if (auto* stream = connection.find_send_stream(stream_id)) {
            stream->acknowledge(offset, length);
            if (connection.m_handler && connection.m_established)
                connection.m_handler->on_stream_writable(connection, stream_id);
        }
        return 0;
    }

    static int path_validation(ngtcp2_conn*, uint32_t, ngtcp2_path const* path, ngtcp2_path_validation_result result,
        void* user_data)
    {
        auto& connection = self(user_data);
        // Results matter only for a probe this dialer started; validations begun by the library
        // itself are left alone.
        if (connection.m_side != ConnectionSide::Dialer || !connection.m_probing)
            return 0;
        connection.m_probing = false;
        auto remote = SocketAddress::from_sockaddr(path->remote.addr, path->remote.addrlen);
        // Success on the relay's own address is not a direct path, so it counts like a failed
        // probe.
        if (result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS && !(remote == connection.m_relay_remote)) {
            // Direct from now on; the relay path stays as a fallback only in
            // the sense that a new dial would find it again.
            connection.m_direct_candidates.clear();
            connection.m_next_probe = UINT64_MAX;
            return 0;
        }
        // The current interval is used before it is doubled, so the first retry comes after one
        // second.
        connection.m_next_probe = connection.m_now + connection.m_probe_interval;
        connection.m_probe_interval = std::min<uint64_t>(connection.m_probe_interval * 2, max_probe_interval);
        return 0;
    }

    static int stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* user_data, void*)
    {
        auto& connection = self(user_data);
        // Drops whatever is still queued; from here on unacknowledged_bytes reports 0 for the
        // stream.
        connection.m_send_streams.erase(stream_id);
        if (connection.m_handler && connection.m_established)
            connection.m_handler->on_stream_closed(connection, stream_id);
        return 0;
    }

    // Runs on both sides during the handshake; a nonzero result aborts it. A dialer compares the
    // key with the one it dialled. An acceptor has no expected key and records whichever key the
    // peer presents in m_remote_key.
    static int verify_peer(gnutls_session_t session)
    {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        auto& connection = *static_cast<Connection*>(ref->user_data);
        unsigned count = 0;
        gnutls_datum_t const* certificates = gnutls_certificate_get_peers(session, &count);
        if (!certificates || count == 0)
            return -1;
        auto key = certificate_key(certificates[0]);
        if (!key)
            return -1;
        if (connection.m_expected_key && *connection.m_expected_key != *key) {
            // The library reports just a general crypto error, so the reason is noted here for
            // close_with_library_error.
            connection.m_key_mismatch = true;
            return -1;
        }
        connection.m_remote_key = *key;
        return 0;
    }

    // The two sides differ in how they handle the first packets. The cryptographic callbacks are
    // the stock ones from ngtcp2's helper, the rest lead back into this struct.
    static ngtcp2_callbacks make(ConnectionSide side)
    {
        ngtcp2_callbacks callbacks {};
        if (side == ConnectionSide::Dialer) {
            callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
            callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        } else {
            callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        }
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.rand = rand;
        callbacks.get_new_connection_id = new_connection_id;
        callbacks.remove_connection_id = remove_connection_id;
        callbacks.handshake_completed = handshake_completed;
        callbacks.handshake_confirmed = handshake_confirmed;
        callbacks.recv_stream_data = recv_stream_data;
        callbacks.acked_stream_data_offset = acked_stream_data_offset;
        callbacks.stream_close = stream_close;
        callbacks.path_validation = path_validation;
        return callbacks;
    }
};

namespace {

void fill_settings(ngtcp2_settings& settings, uint64_t now)
{
    ngtcp2_settings_default(&settings);
    // Sets the start of the connection's clock; every later `now` must come from the same clock,
    // in nanoseconds.
    settings.initial_ts = now;
    settings.initial_rtt = initial_rtt;
    settings.handshake_timeout = handshake_timeout;
    settings.max_window = max_connection_window;
    settings.max_stream_window = max_stream_window;
    // Path MTU discovery probes up to this size; the path's validated size
    // is what packets use until then.
    settings.max_tx_udp_payload_size = 1452;
}

// These are limits on the peer: how many streams it may open and how much it may send. Our own
// sending is bound by the values it announces.
void fill_params(ngtcp2_transport_params& params)
{
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = 16;
    params.initial_max_streams_bidi = 16;
    params.initial_max_stream_data_uni = stream_window;
    // "Local" covers the bidirectional streams this side opens and "remote" those the peer opens;
    // both get the same window.
    params.initial_max_stream_data_bidi_local = stream_window;
    params.initial_max_stream_data_bidi_remote = stream_window;
    params.initial_max_data = connection_window;
    params.max_idle_timeout = idle_timeout;
    params.active_connection_id_limit = 4;
}

// Whether the library's copy of an address is `address`, byte for byte.
bool is_address(ngtcp2_addr const& library, SocketAddress const& address)
{
    // Lengths are compared first, so memcmp does not read past the shorter address.
    return library.addrlen == address.length && std::memcmp(library.addr, address.sockaddr_ptr(), library.addrlen) == 0;
}

// The path merely points at its arguments, so both addresses must outlive its use. That is why
// callers pass members or named locals.
ngtcp2_path make_path(SocketAddress& local, SocketAddress& remote)
{
    ngtcp2_path path {};
    path.local.addr = local.sockaddr_ptr();
    path.local.addrlen = local.length;
    path.remote.addr = remote.sockaddr_ptr();
    path.remote.addrlen = remote.length;
    return path;
}

} // namespace

// The reference is a separate allocation because the TLS session keeps a pointer to it. It holds
// `this`, so a Connection must not be moved; both factories create it on the heap.
Connection::Connection(Endpoint& endpoint, ConnectionSide side, SocketAddress local, SocketAddress remote)
    : m_endpoint(endpoint)
    , m_side(side)
    , m_local(local)
    , m_remote(remote)
    , m_socket_local(endpoint.m_local)
    , m_conn_ref(std::make_unique<ngtcp2_crypto_conn_ref>())
{
    m_conn_ref->get_conn = Callbacks::get_conn;
    m_conn_ref->user_data = this;
}

// Ids are withdrawn first, so no packet is routed to a dying object. The QUIC state goes before
// the TLS session it refers to. Either may be null if creation stopped early.
Connection::~Connection()
{
    for (auto const& cid : m_registered_cids)
        m_endpoint.unregister_cid(cid);
    if (m_conn)
        ngtcp2_conn_del(m_conn);
    if (m_session)
        gnutls_deinit(m_session);
}

// Prepares the session for either side. It must run before the ngtcp2 connection is created, which
// is then given the session as its native handle.
base::Result<void, P2pError> Connection::set_up_tls(gnutls_certificate_credentials_st* credentials,
    std::vector<std::string> const& alpns)
{
    unsigned flags = m_side == ConnectionSide::Dialer ? GNUTLS_CLIENT : GNUTLS_SERVER;
    // QUIC leaves out TLS's EndOfEarlyData message, which is what the last flag tells GnuTLS.
    if (gnutls_init(&m_session, flags | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    int configured = m_side == ConnectionSide::Dialer ? ngtcp2_crypto_gnutls_configure_client_session(m_session)
                                                      : ngtcp2_crypto_gnutls_configure_server_session(m_session);
    if (configured != 0 || gnutls_priority_set_direct(m_session, priority, nullptr) != 0
        || gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, credentials) != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    // Both verify_peer and the crypto helper find their connection through this pointer.
    gnutls_session_set_ptr(m_session, m_conn_ref.get());
    gnutls_session_set_verify_function(m_session, Callbacks::verify_peer);
    // TLS does not ask clients for a certificate by default; without this the acceptor would have
    // no peer key to record.
    if (m_side == ConnectionSide::Acceptor)
        gnutls_certificate_server_set_request(m_session, GNUTLS_CERT_REQUIRE);
    std::vector<gnutls_datum_t> protocols;
    for (auto const& alpn : alpns)
        protocols.push_back(
            { reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())), static_cast<unsigned>(alpn.size()) });
    // At least one protocol is required, since an acceptor's handler is chosen by the negotiated
    // name.
    if (protocols.empty())
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    // Mandatory means that a handshake without a common protocol fails instead of going on without
    // one.
    if (gnutls_alpn_set_protocols(m_session, protocols.data(), static_cast<unsigned>(protocols.size()),
            GNUTLS_ALPN_MANDATORY)
        != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    // A fixed name, the same for every peer; identity comes from the key check in verify_peer. The
    // 9 is the string's length and must change with it.
    if (m_side == ConnectionSide::Dialer)
        gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, "vuma-peer", 9);
    return {};
}

// Builds the client side without sending anything; the first packet leaves with the next flush. If
// a step fails, the unique_ptr's destructor releases what was built so far.
base::Result<std::unique_ptr<Connection>, P2pError> Connection::create_dialer(Endpoint& endpoint,
    gnutls_certificate_credentials_st* credentials, SocketAddress const& local, SocketAddress const& remote,
    PublicKey const& expected_key, std::string const& alpn, uint64_t now)
{
    std::unique_ptr<Connection> connection(new Connection(endpoint, ConnectionSide::Dialer, local, remote));
    connection->m_expected_key = expected_key;
    connection->m_alpn = alpn;
    TRY(connection->set_up_tls(credentials, { alpn }));

    ngtcp2_cid dcid {};
    ngtcp2_cid scid {};
    // A random stand-by id for the first packets, until the server has named its own. QUIC
    // requires at least eight bytes.
    dcid.datalen = 18;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = cid_length;
    random_bytes(scid.data, scid.datalen);
    ngtcp2_settings settings;
    fill_settings(settings, now);
    ngtcp2_transport_params params;
    fill_params(params);
    ngtcp2_path path = make_path(connection->m_local, connection->m_remote);
    auto callbacks = Callbacks::make(ConnectionSide::Dialer);
    if (ngtcp2_conn_client_new(&connection->m_conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
            &params, connection->m_memory.mem(), connection.get())
        != 0)
        return base::unexpected(P2pError::QuicSetupFailed);
    // The crypto callbacks take the TLS session from here, so it must be set before packets are
    // processed.
    ngtcp2_conn_set_tls_native_handle(connection->m_conn, connection->m_session);
    ngtcp2_conn_set_keep_alive_timeout(connection->m_conn, keep_alive);
    // The server addresses its replies to this id, so it has to be routable before the first
    // packet goes out.
    connection->m_registered_cids.push_back(cid_bytes(scid));
    endpoint.register_cid(cid_bytes(scid), connection.get());
    return connection;
}

base::Result<std::unique_ptr<Connection>, P2pError> Connection::create_acceptor(Endpoint& endpoint,
    gnutls_certificate_credentials_st* credentials, SocketAddress const& local, SocketAddress const& remote,
    std::vector<std::string> const& alpns, uint8_t const* packet, size_t length, uint64_t now)
{
    ngtcp2_pkt_hd header {};
    // Checks that the packet can open a connection before anything is allocated. It only parses
    // the header; the packet itself still has to go through read_packet.
    if (ngtcp2_accept(&header, packet, length) != 0)
        return base::unexpected(P2pError::HandshakeFailed);
    std::unique_ptr<Connection> connection(new Connection(endpoint, ConnectionSide::Acceptor, local, remote));
    TRY(connection->set_up_tls(credentials, alpns));

    ngtcp2_cid scid {};
    scid.datalen = cid_length;
    random_bytes(scid.data, scid.datalen);
    ngtcp2_settings settings;
    fill_settings(settings, now);
    ngtcp2_transport_params params;
    fill_params(params);
    // Echoed to the client, which compares it with the id it first used, as QUIC requires.
    params.original_dcid = header.dcid;
    ngtcp2_path path = make_path(connection->m_local, connection->m_remote);
    auto callbacks = Callbacks::make(ConnectionSide::Acceptor);
    // The client's source id becomes the destination of our packets, so the two ids trade places
    // here.
    if (ngtcp2_conn_server_new(&connection->m_conn, &header.scid, &scid, &path, header.version, &callbacks, &settings,
            &params, connection->m_memory.mem(), connection.get())
        != 0)
        return base::unexpected(P2pError::QuicSetupFailed);
    ngtcp2_conn_set_tls_native_handle(connection->m_conn, connection->m_session);
    ngtcp2_conn_set_keep_alive_timeout(connection->m_conn, keep_alive);
    // The client keeps addressing its first packets to the id it chose.
    for (auto const& cid : { header.dcid, scid }) {
        connection->m_registered_cids.push_back(cid_bytes(cid));
        endpoint.register_cid(cid_bytes(cid), connection.get());
    }
    return connection;
}

// Sets the flag before calling the handler, because open_stream refuses to work until it is set.
void Connection::mark_established()
{
    m_established = true;
    if (m_side == ConnectionSide::Dialer && is_relayed() && !m_direct_candidates.empty()) {
        m_probe_interval = first_probe_interval;
        // Due at once: the next handle_expiry starts the first probe instead of waiting an
        // interval.
        m_next_probe = m_now;
    }
    // A dialer picks up its handler only now, whereas an acceptor already has one from
    // handshake_completed.
    if (!m_handler && m_side == ConnectionSide::Dialer)
        m_handler = m_endpoint.claim_dial(this);
    if (m_handler)
        m_handler->on_established(*this);
}

// Feeds one datagram to the library and turns its result into an outcome. Callbacks, and through
// them the handler, may run before this returns. Replies wait for the next flush.
Connection::Outcome Connection::read_packet(SocketAddress const& remote, uint8_t const* data, size_t length,
    uint64_t now, TurnClient* relay)
{
    if (m_done)
        return Outcome::Done;
    m_now = now;
    // An acceptor first reached through a relay answers through it. Later packets do not change
    // the relay once it is set.
    if (relay && !m_relay && m_side == ConnectionSide::Acceptor)
        route_through(relay, remote, m_socket_local);
    SocketAddress remote_copy = remote;
    // The library tells paths apart by both addresses, so a relayed packet must carry the relay's
    // local address or it would look like a new path.
    SocketAddress local = relay && relay == m_relay ? m_relay_local : m_socket_local;
    ngtcp2_path path = make_path(local, remote_copy);
    ngtcp2_pkt_info info {};
    int result = ngtcp2_conn_read_pkt(m_conn, &path, &info, data, length, now);
    if (result == 0) {
        m_heard = true;
        if (m_confirmed_pending) {
            m_confirmed_pending = false;
            mark_established();
        }
        return Outcome::Alive;
    }
    // The peer has closed, and QUIC allows no packets in this state, so none is written. Before
    // establishment this counts as a failed handshake.
    if (result == NGTCP2_ERR_DRAINING) {
        ngtcp2_connection_close_error error {};
        ngtcp2_conn_get_connection_close_error(m_conn, &error);
        if (!m_established && error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT
            && error.error_code == (NGTCP2_CRYPTO_ERROR | no_application_protocol_alert))
            return fail(P2pError::HandshakeFailed);
        return fail(m_established ? P2pError::PeerClosed : P2pError::HandshakeFailed);
    }
    // The library wants the connection dropped silently, so this path sends no close packet.
    if (result == NGTCP2_ERR_DROP_CONN)
        return fail(P2pError::TransportError);
    return close_with_library_error(result, now);
}

// Serves two timers, the direct-path probe and the library's own. The library's deadline is
// checked separately, since the wake-up may have been for the probe.
Connection::Outcome Connection::handle_expiry(uint64_t now)
{
    if (m_done)
        return Outcome::Done;
    m_now = now;
    if (m_next_probe <= now)
        probe_direct_path(now);
    if (ngtcp2_conn_get_expiry(m_conn) > now)
        return Outcome::Alive;
    int result = ngtcp2_conn_handle_expiry(m_conn, now);
    if (result == 0)
        return Outcome::Alive;
    // Running idle before establishment means the peer did not complete the handshake, hence the
    // different error.
    if (result == NGTCP2_ERR_IDLE_CLOSE)
        return fail(m_established ? P2pError::IdleTimeout : P2pError::HandshakeTimeout);
    if (result == NGTCP2_ERR_HANDSHAKE_TIMEOUT)
        return fail(P2pError::HandshakeTimeout);
    return close_with_library_error(result, now);
}

// The earlier of the library's deadline and the next probe; UINT64_MAX stands for no deadline.
uint64_t Connection::expiry() const
{
    if (m_done)
        return UINT64_MAX;
    return std::min<uint64_t>(ngtcp2_conn_get_expiry(m_conn), m_next_probe);
}

// The relay is kept as a plain pointer. Its remote address is stored too, so path_validation can
// tell the relay path from a direct one.
void Connection::route_through(TurnClient* relay, SocketAddress const& remote, SocketAddress const& local)
{
    m_relay = relay;
    m_relay_remote = remote;
    m_relay_local = local;
}

// Call before the connection is established: mark_established starts the probe timer only if there
// are candidates by then.
void Connection::set_direct_candidates(std::vector<SocketAddress> candidates)
{
    m_direct_candidates = std::move(candidates);
}

void Connection::probe_direct_path(uint64_t now)
{
    // Cleared first, so that an early return does not leave a past deadline that would fire again
    // at once.
    m_next_probe = UINT64_MAX;
    if (m_done || m_probing || !is_relayed() || m_direct_candidates.empty() || m_side != ConnectionSide::Dialer)
        return;
    // Takes the candidates in turn: with three of them, probes go to 0, 1, 2 and then 0 again.
    SocketAddress candidate = m_direct_candidates[m_next_candidate++ % m_direct_candidates.size()];
    ngtcp2_path path = make_path(m_socket_local, candidate);
    // Validation sends PATH_CHALLENGE there; the connection moves over only
    // once the answer comes back on that path.
    if (ngtcp2_conn_initiate_migration(m_conn, &path, now) == 0) {
        // Stays set until path_validation reports, so there is one probe at a time.
        m_probing = true;
        return;
    }
    // No spare connection id yet, or migration not allowed: later.
    m_next_probe = now + m_probe_interval;
}

Connection::SendStream* Connection::find_send_stream(StreamId stream)
{
    auto found = m_send_streams.find(stream);
    return found == m_send_streams.end() ? nullptr : found->second.get();
}

// Writes packets until the library has nothing more to send or the burst limit is reached.
// Successive packets are laid end to end in m_tx_buffer, so that a batch leaves in one call.
Connection::Outcome Connection::flush(uint64_t now)
{
    if (m_done)
        return Outcome::Done;
    // A close is carried out here and not in close(), so a handler may ask for it from inside a
    // library callback.
    if (m_close_requested) {
        write_close_packet(now);
        return fail(P2pError::LocalClose);
    }
    size_t capacity = ngtcp2_conn_get_max_tx_udp_payload_size(m_conn);
    // Packets of one burst go out together: equal-sized packets (the last
    // may be shorter) are one segmented send where the kernel offers it.
    size_t batch_capacity = capacity * max_batch;
    if (m_tx_buffer.size() < batch_capacity)
        m_tx_buffer.resize(batch_capacity);
    m_now = now;
    size_t batch_bytes = 0;
    // Size of the batch's first packet. All others must match it except the last, because the
    // batch is later split at this distance.
    size_t segment = 0;
    // Where the batch goes: the current path, except for a path being
    // validated, whose probes go where the library says.
    SocketAddress batch_remote = m_remote;
    auto send_batch = [&] {
        if (batch_bytes > 0)
            m_endpoint.send_datagrams(batch_remote, m_tx_buffer.data(), batch_bytes, segment, route_for(batch_remote));
        batch_bytes = 0;
        segment = 0;
    };
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info {};
    // Streams the library would not take data for in this flush. Without this list, the loop would
    // pick the same one again without end.
    std::vector<StreamId> blocked;
    size_t packets = 0;
    for (;;) {
        SendStream* stream = nullptr;
        for (auto& [id, candidate] : m_send_streams) {
            if (candidate->has_pending() && std::find(blocked.begin(), blocked.end(), id) == blocked.end()) {
                stream = candidate.get();
                break;
            }
        }
        ngtcp2_vec vecs[16];
        size_t vec_count = 0;
        uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        // Without a stream to serve, -1 still lets the library write acknowledgements and other
        // control frames.
        int64_t stream_id = -1;
        if (stream) {
            stream_id = stream->id;
            vec_count = stream->gather(vecs, 16);
            uint64_t gathered = 0;
            for (size_t i = 0; i < vec_count; ++i)
                gathered += vecs[i].len;
            // FIN goes along only if the gathered pieces reach the end of the queue; with more
            // than 16 chunks left it waits for a later round.
            if (stream->fin_requested && stream->sent + gathered == stream->end)
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize written_data = -1;
        uint8_t* destination = m_tx_buffer.data() + batch_bytes;
        ngtcp2_ssize written = ngtcp2_conn_writev_stream(m_conn, &storage.path, &info, destination, capacity,
            &written_data, flags, stream_id, vecs, vec_count, now);
        // Handled before looking at errors, because NGTCP2_ERR_WRITE_MORE is negative although the
        // data was accepted. A count of 0 can be a bare FIN, and -1 means no stream data was
        // taken.
        if (stream && written_data >= 0) {
            stream->advance(static_cast<uint64_t>(written_data));
            // The library may accept less than offered, and then the FIN was not sent either.
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->end)
                stream->fin_sent = true;
        }
        if (written < 0) {
            // These concern one stream, such as a used-up flow-control window, so the others still
            // get their turn.
            if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR
                || written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                blocked.push_back(stream_id);
                continue;
            }
            // The packet is unfinished and has room left. The next round passes the same
            // destination, so data from another stream can join it.
            if (written == NGTCP2_ERR_WRITE_MORE)
                continue;
            return close_with_library_error(static_cast<int>(written), now);
        }
        // Nothing left to send, or the congestion window or pacing does not allow more for now.
        if (written == 0)
            break;
        auto length = static_cast<size_t>(written);
        auto const& packet_remote = storage.path.remote;
        if (!is_address(packet_remote, batch_remote)) {
            // Another path: what is batched goes first, this packet starts
            // the next batch.
            std::vector<uint8_t> packet(destination, destination + length);
            send_batch();
            // The packet was written behind the old batch, but a new batch starts at the front of
            // the buffer.
            std::copy(packet.begin(), packet.end(), m_tx_buffer.begin());
            batch_remote = SocketAddress::from_sockaddr(packet_remote.addr, packet_remote.addrlen);
            segment = length;
            batch_bytes = length;
        } else if (segment == 0) {
            segment = length;
            batch_bytes = length;
        } else if (length <= segment) {
            // With a segment of 1452, packets of 1452, 1452 and 600 bytes form one batch of 3504.
            // The short packet closes it, since anything after it would be split at the wrong
            // place.
            batch_bytes += length;
            if (length < segment)
                send_batch();
        } else {
            // Longer than the batch's segments: it starts a batch of its own.
            std::vector<uint8_t> packet(destination, destination + length);
            send_batch();
            std::copy(packet.begin(), packet.end(), m_tx_buffer.begin());
            segment = length;
            batch_bytes = length;
        }
        // The next packet may need the full capacity behind the batch; sending now keeps it within
        // the buffer.
        if (batch_bytes + capacity > batch_capacity)
            send_batch();
        // What remains waits for the next flush, so one busy connection does not keep the loop
        // from reading.
        if (++packets >= max_burst)
            break;
    }
    send_batch();
    // Tells the pacer when this burst left, from which it works out the next send time. It is
    // skipped while the estimated rate is unusable.
    if (pacing_is_sane())
        ngtcp2_conn_update_pkt_tx_time(m_conn, now);
    // A validated path (the peer's new address, or ours) is current now.
    ngtcp2_path const* current = ngtcp2_conn_get_path(m_conn);
    if (!is_address(current->remote, m_remote))
        m_remote = SocketAddress::from_sockaddr(current->remote.addr, current->remote.addrlen);
    return Outcome::Alive;
}

bool Connection::pacing_is_sane() const
{
    // Pacing starts once the handshake is done; before that the initial RTT
    // guess would hold packets back for no reason.
    if (!ngtcp2_conn_get_handshake_completed(m_conn))
        return false;
    // This QUIC library can derive a pacing rate of 0 from an RTT sample
    // whose reported ACK delay exceeds the RTT (seen on loopback). Pacing at
    // that rate would hold every later packet back for good, so until the
    // estimate recovers only the congestion window limits sending.
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(m_conn, &stat);
    // One full packet per second, expressed in bytes per nanosecond like the library's own rate.
    constexpr double minimum_bytes_per_nanosecond = 1452.0 / NGTCP2_SECONDS;
    return stat.pacing_rate >= minimum_bytes_per_nanosecond;
}

// Used for close packets, which go out alone on the current path and not in a batch.
void Connection::send_datagram(uint8_t const* data, size_t length)
{
    m_endpoint.send_datagram(m_remote, data, length, route_for(m_remote));
}

// Tells the peer that this side is ending the connection. It does nothing if a close was already
// sent or received.
void Connection::write_close_packet(uint64_t now)
{
    if (!m_conn || ngtcp2_conn_is_in_closing_period(m_conn) || ngtcp2_conn_is_in_draining_period(m_conn))
        return;
    ngtcp2_connection_close_error error {};
    if (m_error_message)
        ngtcp2_connection_close_error_set_application_error(&error, application_error,
            reinterpret_cast<uint8_t const*>(m_error_message->data()), m_error_message->size());
    else
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
    if (!ngtcp2_conn_get_handshake_completed(m_conn)) {
        // Before the handshake an application close is not allowed on the wire.
        ngtcp2_connection_close_error_set_transport_error(&error, NGTCP2_APPLICATION_ERROR, nullptr, 0);
    }
    // 1200 bytes is the smallest datagram size every QUIC path must carry.
    size_t capacity = std::max<size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(m_conn), 1200);
    if (m_tx_buffer.size() < capacity)
        m_tx_buffer.resize(capacity);
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info {};
    ngtcp2_ssize written = ngtcp2_conn_write_connection_close(m_conn, &storage.path, &info, m_tx_buffer.data(),
        capacity, &error, now);
    if (written > 0)
        send_datagram(m_tx_buffer.data(), static_cast<size_t>(written));
}

// Reports a library error to the peer, then maps it to the error the handler sees. It ends in fail
// on every path.
Connection::Outcome Connection::close_with_library_error(int error, uint64_t now)
{
    if (!ngtcp2_conn_is_in_closing_period(m_conn) && !ngtcp2_conn_is_in_draining_period(m_conn)) {
        ngtcp2_connection_close_error close_error {};
        // A TLS failure is sent as its alert, so the peer learns the actual reason, such as no
        // common protocol.
        if (error == NGTCP2_ERR_CRYPTO)
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&close_error, ngtcp2_conn_get_tls_alert(m_conn),
                nullptr, 0);
        else
            ngtcp2_connection_close_error_set_transport_error_liberr(&close_error, error, nullptr, 0);
        size_t capacity = std::max<size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(m_conn), 1200);
        if (m_tx_buffer.size() < capacity)
            m_tx_buffer.resize(capacity);
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info {};
        ngtcp2_ssize written = ngtcp2_conn_write_connection_close(m_conn, &storage.path, &info, m_tx_buffer.data(),
            capacity, &close_error, now);
        if (written > 0)
            send_datagram(m_tx_buffer.data(), static_cast<size_t>(written));
    }
    // Tested first, because a wrong key also arrives as a crypto error and would be reported as a
    // general handshake failure.
    if (m_key_mismatch)
        return fail(P2pError::KeyMismatch);
    if (error == NGTCP2_ERR_CRYPTO || !m_established)
        return fail(P2pError::HandshakeFailed);
    return fail(P2pError::TransportError);
}

// The one place where a connection ends; the first error is kept. It sends nothing itself, so
// callers write any close packet beforehand.
Connection::Outcome Connection::fail(P2pError error)
{
    if (m_done)
        return Outcome::Done;
    // Set before on_closed, so that send or open_stream called from the handler is refused.
    m_done = true;
    m_failure = error;
    // A connection that was not established gets no on_closed, matching the on_established it did
    // not get.
    if (m_established && m_handler)
        m_handler->on_closed(*this, error);
    return Outcome::Done;
}

// Closes at once, without waiting for a flush as close() does.
void Connection::shut_down(uint64_t now)
{
    if (m_done)
        return;
    write_close_packet(now);
    fail(P2pError::EndpointShutdown);
}

// Works from on_established onwards. StreamLimit usually means the peer's allowance of open
// streams is used up, so a later call can succeed.
base::Result<StreamId, P2pError> Connection::open_stream(StreamDirection direction)
{
    if (m_done || !m_established)
        return base::unexpected(P2pError::StreamClosed);
    int64_t id = -1;
    int result = direction == StreamDirection::Unidirectional ? ngtcp2_conn_open_uni_stream(m_conn, &id, nullptr)
                                                              : ngtcp2_conn_open_bidi_stream(m_conn, &id, nullptr);
    if (result != 0)
        return base::unexpected(P2pError::StreamLimit);
    auto stream = std::make_unique<SendStream>();
    stream->id = id;
    m_send_streams.emplace(id, std::move(stream));
    return id;
}

// Queues bytes without writing a packet; the next flush does that. Nothing here limits the queue,
// so callers watch unacknowledged_bytes to hold back.
base::Result<void, P2pError> Connection::send(StreamId stream_id, std::vector<uint8_t> bytes)
{
    SendStream* stream = find_send_stream(stream_id);
    // Bit 0 of a QUIC stream id names the opener: 0 for the dialer, 1 for the acceptor. Bit 1
    // marks one-way streams. For a dialer, stream 5 was opened by the peer and can be answered,
    // while stream 3 is one-way and is refused.
    bool opened_by_peer = (stream_id & 0x1) != (m_side == ConnectionSide::Acceptor ? 1 : 0);
    if (!stream && !m_done && opened_by_peer) {
        // A bidirectional stream the peer opened: this side may answer on it.
        if ((stream_id & 0x2) == 0) {
            auto created = std::make_unique<SendStream>();
            created->id = stream_id;
            stream = created.get();
            m_send_streams.emplace(stream_id, std::move(created));
        }
    }
    // After finish the stream's final length is settled, so more bytes are refused.
    if (m_done || !stream || stream->fin_requested)
        return base::unexpected(P2pError::StreamClosed);
    if (bytes.empty())
        return {};
    stream->end += bytes.size();
    // Moving the vector keeps its bytes where they are, and from now on they must not change until
    // acknowledged.
    stream->chunks.push_back(std::move(bytes));
    return {};
}

// The FIN follows all bytes queued so far. Calling it twice changes nothing, but a stream without
// a send queue gives StreamClosed.
base::Result<void, P2pError> Connection::finish(StreamId stream_id)
{
    SendStream* stream = find_send_stream(stream_id);
    if (m_done || !stream)
        return base::unexpected(P2pError::StreamClosed);
    stream->fin_requested = true;
    return {};
}

// Counts bytes not yet sent as well as those in flight: with end at 500 and acked at 120 it gives
// 380. An unknown or closed stream gives 0.
uint64_t Connection::unacknowledged_bytes(StreamId stream_id) const
{
    auto found = m_send_streams.find(stream_id);
    if (found == m_send_streams.end())
        return 0;
    return found->second->end - found->second->acked;
}

// Takes effect at the next flush, which sends the close packet before any stream data, so bytes
// still queued are dropped. To deliver them, wait until unacknowledged_bytes is 0.
void Connection::close()
{
    m_close_requested = true;
}

void Connection::close_with_error(std::string message)
{
    // The first message wins, so a follow-up error does not hide the original cause.
    if (!m_error_message)
        m_error_message = std::move(message);
    m_close_requested = true;
}

} // namespace p2p
