/*
 * Keeps the table of live sessions and settles which of two connections to the same peer survives.
 * open_session() gives out the id that the later calls use. A send() or disconnect() for an id no
 * longer in the table does nothing, because a session can end while a call for it is still queued.
 */
#include "src/platform/docsync/sync_hub.h"

namespace docsync {

namespace {

// The key that dialled a connection with `peer`.
p2p::PublicKey const& dialer_of(p2p::ConnectionSide side, p2p::PublicKey const& local, p2p::PublicKey const& peer)
{
    return side == p2p::ConnectionSide::Dialer ? local : peer;
}

} // namespace

SyncHub::SyncHub(p2p::PublicKey local, std::shared_ptr<Inbox> inbox, std::shared_ptr<BlobExchange> blobs)
    : m_local(local)
    , m_inbox(std::move(inbox))
    , m_blobs(std::move(blobs))
{
}

void SyncHub::allow(p2p::PublicKey const& key)
{
    std::lock_guard lock(m_allowed_mutex);
    m_allowed.insert(key.to_text());
}

bool SyncHub::is_allowed(p2p::PublicKey const& key) const
{
    std::lock_guard lock(m_allowed_mutex);
    return m_allowed.contains(key.to_text());
}

SessionOutcome SyncHub::open_session(p2p::Connection& connection, p2p::StreamId send_stream, p2p::StreamId blob_stream,
    SessionId& id)
{
    auto const& peer = connection.remote_key();
    auto now = std::chrono::steady_clock::now();
    // The table holds at most one session per peer, so the first match is the only one. The break
    // also matters: the erase before it invalidates the loop's iterator.
    for (auto& [existing_id, existing] : m_sessions) {
        if (existing.peer != peer)
            continue;
        bool first_contact = now - existing.opened < first_contact_window;
        if (first_contact && existing.side != connection.side()) {
            // Both replicas compare the same two dialler keys, so they agree.
            auto const& new_dialer = dialer_of(connection.side(), m_local, peer);
            auto const& old_dialer = dialer_of(existing.side, m_local, peer);
            // Say the local key is 5 and the peer's is 9. Holding our own dial when the peer's
            // arrives, 5 < 9 gives up the new one; in the other order 9 < 5 fails and the new one
            // replaces the old. Either way the connection dialled by 5 stays.
            if (old_dialer.bytes < new_dialer.bytes)
                return SessionOutcome::Superseded;
        }
        // Its handler reports the close; the session ends here already so
        // that nothing more is sent on it.
        existing.connection->close();
        if (m_blobs)
            m_blobs->close_session(existing_id);
        m_sessions.erase(existing_id);
        break;
    }
    // Ids count up and are not reused, so bytes queued for a replaced session cannot reach its
    // successor.
    id = m_next_id++;
    m_sessions[id] = Session { &connection, send_stream, peer, connection.side(), now };
    if (m_blobs)
        m_blobs->open_session(id, connection, send_stream, blob_stream);
    return SessionOutcome::Kept;
}

void SyncHub::close_session(SessionId id)
{
    if (m_blobs)
        m_blobs->close_session(id);
    m_sessions.erase(id);
}

void SyncHub::send(SessionId id, std::vector<std::uint8_t> bytes)
{
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    // A failed send closes the connection but leaves the table entry, which close_session()
    // removes.
    if (!found->second.connection->send(found->second.stream, std::move(bytes)))
        found->second.connection->close();
}

void SyncHub::disconnect(SessionId id, std::string reason)
{
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return;
    found->second.connection->close_with_error(std::move(reason));
}

} // namespace docsync
