/*
 * Turns the callbacks of one connection into hub sessions and inbox events. Once established, an
 * allowed peer gets two outgoing streams and a session; incoming bytes are then cut into frames
 * per stream, with document messages decoded and pushed to the inbox and other types handed
 * straight to the blob exchange. A broken rule ends in refuse(), after which further data is
 * ignored. The session id, once set, stays set until the end, because it decides which closing
 * event is reported.
 */
#include "src/platform/docsync/sync_connection_handler.h"

#include "src/platform/p2p/connection.h"

namespace docsync {

namespace {

// A peer gets one stream for its messages; a few more are tolerated (a
// reconnecting peer's late stream), beyond that it misbehaves.
constexpr std::size_t max_streams_per_peer = 4;

} // namespace

SyncConnectionHandler::SyncConnectionHandler(std::shared_ptr<SyncHub> hub, std::optional<p2p::PublicKey> dialled)
    : m_hub(std::move(hub))
    , m_dialled(dialled)
{
}

void SyncConnectionHandler::on_established(p2p::Connection& connection)
{
    if (!m_hub->is_allowed(connection.remote_key())) {
        m_hub->count_refused();
        refuse(connection, "sync: peer key not allowed");
        return;
    }
    // Document messages first: the connection sends its lower streams first,
    // so blob chunks never hold them up.
    auto stream = connection.open_stream(p2p::StreamDirection::Unidirectional);
    auto blob_stream = connection.open_stream(p2p::StreamDirection::Unidirectional);
    if (!stream || !blob_stream) {
        refuse(connection, "sync: no stream");
        return;
    }
    SessionId id = 0;
    // The hub fills in `id`, but it is kept only if the session was not superseded. This path
    // closes without an error, so it sets m_refused itself instead of going through refuse().
    if (m_hub->open_session(connection, *stream, *blob_stream, id) == SessionOutcome::Superseded) {
        m_refused = true;
        connection.close();
        return;
    }
    m_session = id;
    SyncEvent event;
    event.kind = EventKind::Established;
    event.session = id;
    event.peer = connection.remote_key();
    event.side = connection.side();
    m_hub->inbox().push(std::move(event));
}

// There is no connection to ask for a key here, so the dialled one is used; without it nothing is
// reported.
void SyncConnectionHandler::on_connect_failed(p2p::P2pError)
{
    if (m_dialled)
        report_end(*m_dialled, p2p::ConnectionSide::Dialer);
}

void SyncConnectionHandler::on_stream_data(p2p::Connection& connection, p2p::StreamId stream,
    std::span<std::uint8_t const> data, p2p::StreamFin)
{
    if (m_refused || !m_session)
        return;
    auto reader = m_readers.find(stream);
    // Each stream has its own reader because a frame may be split over several calls and streams
    // may interleave. Readers are not removed when a stream ends, so the limit covers the whole
    // connection: data on a fifth stream is refused.
    if (reader == m_readers.end()) {
        if (m_readers.size() >= max_streams_per_peer) {
            m_hub->count_malformed();
            refuse(connection, "sync: too many streams");
            return;
        }
        reader = m_readers.emplace(stream, WireFrameReader {}).first;
    }
    if (auto fed = reader->second.feed(data); !fed) {
        m_hub->count_malformed();
        refuse(connection, "sync: " + std::string(to_text(fed.error())));
        return;
    }
    // One call may complete several frames or none; an unfinished one stays in the reader for the
    // next call.
    while (auto frame = reader->second.next()) {
        if (frame->type != MessageType::Heads && frame->type != MessageType::Changes) {
            auto* blobs = m_hub->blobs();
            // Without a blob exchange these messages are skipped and the connection goes on.
            if (!blobs)
                continue;
            if (auto broken = blobs->receive(*m_session, frame->type, frame->payload)) {
                m_hub->count_malformed();
                refuse(connection, std::move(*broken));
                return;
            }
            continue;
        }
        SyncEvent event;
        event.kind = EventKind::Received;
        event.session = *m_session;
        event.peer = connection.remote_key();
        event.side = connection.side();
        // The inbox budget is charged with the encoded payload size, not the size of the decoded
        // message.
        event.bytes = frame->payload.size();
        if (frame->type == MessageType::Heads) {
            auto decoded = decode_heads(frame->payload);
            if (!decoded) {
                m_hub->count_malformed();
                refuse(connection, "sync: " + std::string(to_text(decoded.error())));
                return;
            }
            event.message = std::move(decoded).value();
        } else {
            auto decoded = decode_changes(frame->payload);
            if (!decoded) {
                m_hub->count_malformed();
                refuse(connection, "sync: " + std::string(to_text(decoded.error())));
                return;
            }
            event.message = std::move(decoded).value();
        }
        if (m_hub->inbox().push(std::move(event)) == InboxPush::OverBudget) {
            // Dropping one message would leave a gap; the peer reconnects
            // and the handshake sends what is missing.
            refuse(connection, "sync: receiver busy");
            return;
        }
    }
}

// Acknowledged bytes make room in the send window, so the blob exchange can queue more chunks.
void SyncConnectionHandler::on_stream_writable(p2p::Connection&, p2p::StreamId)
{
    if (m_refused || !m_session)
        return;
    if (auto* blobs = m_hub->blobs())
        blobs->on_writable(*m_session);
}

// After refuse() the hub is told a second time to close the same session, so close_session() has
// to accept an id already closed.
void SyncConnectionHandler::on_closed(p2p::Connection& connection, p2p::P2pError)
{
    if (m_session)
        m_hub->close_session(*m_session);
    report_end(connection.remote_key(), connection.side());
}

// The session is closed before the connection, while the connection is still there for whoever
// uses it. m_session is kept so that on_closed() still reports Closed rather than DialEnded.
void SyncConnectionHandler::refuse(p2p::Connection& connection, std::string reason)
{
    m_refused = true;
    if (m_session) {
        m_hub->close_session(*m_session);
    }
    connection.close_with_error(std::move(reason));
}

// Reports at most one end per handler. With a session the event is Closed; a dialler without one
// gets DialEnded, which also covers refused and superseded attempts.
void SyncConnectionHandler::report_end(p2p::PublicKey const& peer, p2p::ConnectionSide side)
{
    if (m_reported)
        return;
    m_reported = true;
    SyncEvent event;
    event.kind = m_session ? EventKind::Closed : EventKind::DialEnded;
    event.session = m_session.value_or(0);
    event.peer = peer;
    event.side = side;
    // An accepted connection that never got a session was neither announced nor dialled from here,
    // so its end is not reported.
    if (!m_session && side == p2p::ConnectionSide::Acceptor)
        return;
    m_hub->inbox().push(std::move(event));
}

} // namespace docsync
