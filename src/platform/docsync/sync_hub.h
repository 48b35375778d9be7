#pragma once

// The network side of the sync service: which peers may connect, the live
// sessions with their connections, and the inbox to the user-interface
// thread. Shared by the connection handlers; its session table is used on the
// endpoint's event loop thread only.

#include "src/platform/docsync/blob_exchange.h"
#include "src/platform/docsync/inbox.h"
#include "src/platform/docsync/sync_event.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/public_key.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace docsync {

// How long after a session opens the peer's own dial may still be on its way:
// both sides dial at first contact, and each side may open both connections.
// Within this window a second connection is such a crossing dial. After it, a
// peer that dials us has lost the session we hold (a replica dials only when
// it has none: it restarted, or its side of the connection died), and ours
// is dead but has not timed out yet.
constexpr std::chrono::milliseconds first_contact_window = std::chrono::seconds(3);

enum class SessionOutcome {
    Kept,
    // Another connection with the same peer wins; this one must close.
    Superseded,
};

class SyncHub {
public:
    // `blobs` may be null: peers' blob messages are then ignored.
    SyncHub(p2p::PublicKey local, std::shared_ptr<Inbox> inbox, std::shared_ptr<BlobExchange> blobs = nullptr);

    Inbox& inbox() { return *m_inbox; }
    BlobExchange* blobs() { return m_blobs.get(); }

    // Any thread.
    void allow(p2p::PublicKey const& key);
    bool is_allowed(p2p::PublicKey const& key) const;

    // ---- loop thread only

    // Registers an established connection with an allowed peer. When the
    // peer already has a session younger than first_contact_window, both
    // replicas keep the connection dialled by the smaller key (and, between
    // two of the same direction, the newer), so that simultaneous dials end
    // with one session. An older session gives way to the new connection, so
    // that a replica that restarted is let back in at once rather than after
    // the dead session's idle timeout.
    //
    // Both replicas see the same two connections, so they decide alike,
    // except when the second one arrives just as the window closes and the
    // two clocks fall on either side of it: then each keeps a different one,
    // both close, and the redial (with backoff) meets the rule afresh.
    // `blob_stream` is this side's second stream, for blob chunks.
    SessionOutcome open_session(p2p::Connection& connection, p2p::StreamId send_stream, p2p::StreamId blob_stream,
        SessionId& id);
    void close_session(SessionId id);
    void send(SessionId id, std::vector<std::uint8_t> bytes);
    void disconnect(SessionId id, std::string reason);

    // Counters for diagnostics and tests; any thread.
    void count_refused() { ++m_refused; }
    void count_malformed() { ++m_malformed; }
    std::uint64_t refused() const { return m_refused; }
    std::uint64_t malformed() const { return m_malformed; }

private:
    struct Session {
        p2p::Connection* connection = nullptr;
        p2p::StreamId stream = 0;
        p2p::PublicKey peer;
        p2p::ConnectionSide side = p2p::ConnectionSide::Dialer;
        std::chrono::steady_clock::time_point opened;
    };

    p2p::PublicKey m_local;
    std::shared_ptr<Inbox> m_inbox;
    std::shared_ptr<BlobExchange> m_blobs;
    mutable std::mutex m_allowed_mutex;
    std::set<std::string> m_allowed;
    std::map<SessionId, Session> m_sessions;
    SessionId m_next_id = 1;
    std::atomic<std::uint64_t> m_refused = 0;
    std::atomic<std::uint64_t> m_malformed = 0;
};

} // namespace docsync
