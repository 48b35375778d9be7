#pragma once

// Document sync between the replicas of a workspace.
//
// Each replica has a device key in its data directory and a QUIC endpoint
// speaking "vuma-chat-sync/0". It dials the peers listed in VUMA_CHAT_PEERS
// and those it synced with before (remembered in the data directory), and
// accepts only those keys. On connect both sides send their heads with their
// per-actor clock, then exactly the changes the other lacks; afterwards each
// side pushes its new changes as they are committed. Lost connections are
// redialled with backoff.
//
// Shared content (attachment bytes) travels over the same sessions: content
// the interface wants (store/blob_requests.h) is fetched from connected peers
// into the store, and content the store holds is served to peers that ask;
// see blob_exchange.h. This runs on the network side alone, so that nothing
// beyond the interface's requests is needed for it.
//
// Threads: the endpoint runs on its own runtime of 2 worker threads and hands
// decoded messages over a bounded inbox; one more thread reads and writes
// shared content in the store. The document is touched only by
// merge_incoming() and push_local(), which the caller runs on its
// user-interface thread; everything else on this class is for that thread
// too, except set_waker's callback, which runs on a network thread.
//
// Typical frame loop:
//   service->merge_incoming(doc);   // before the pump
//   ... pump, draw, events, save ...
//   service->push_local(doc);       // after the frame
//   wait for input, wake_fd() readable, or next_wakeup()

#include "src/platform/base/result.h"
#include "src/platform/crdt/document.h"
#include "src/platform/docsync/blob_exchange.h"
#include "src/platform/docsync/change_index.h"
#include "src/platform/docsync/inbox.h"
#include "src/platform/docsync/peer_book.h"
#include "src/platform/docsync/sync_error.h"
#include "src/platform/docsync/sync_hub.h"
#include "src/platform/p2p/endpoint.h"
#include "src/platform/p2p/runtime.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace docsync {

// The replica's own ticket, written for sharing with peers.
constexpr char ticket_file[] = "sync-ticket";

struct SyncOptions {
    std::filesystem::path data_dir;
    // Comma-separated tickets of the replicas to sync with, as in
    // VUMA_CHAT_PEERS (see peer_list_from_environment()).
    std::string peer_list;
    p2p::AddressScope scope = p2p::AddressScope::AllInterfaces;
    // STUN/TURN servers for reaching replicas behind other NATs.
    std::vector<p2p::RelayServer> relays;
    // Where shared content is served from and fetched into, and whose wants
    // are fetched: the process's installed store and registry when null.
    std::shared_ptr<store::BlobStore> blobs;
    std::shared_ptr<store::BlobRegistry> blob_registry;
};

struct SyncStats {
    std::uint64_t messages_sent = 0;
    // Message bytes handed to the network (framing included).
    std::uint64_t bytes_sent = 0;
    std::uint64_t changes_sent = 0;
    std::uint64_t changes_received = 0;
    // Connections refused because the peer's key is neither listed nor
    // remembered.
    std::uint64_t refused_peers = 0;
    // Peers disconnected for malformed messages, invalid changes, or blobs
    // that broke the rules or did not match their key.
    std::uint64_t dropped_peers = 0;
    // Shared content fetched from peers and stored, and sent to peers.
    std::uint64_t blobs_received = 0;
    std::uint64_t blob_bytes_received = 0;
    std::uint64_t blobs_served = 0;
    // Blobs refused because their bytes did not match their key.
    std::uint64_t refused_blobs = 0;
};

class SyncService {
public:
    using Clock = std::chrono::steady_clock;

    // Loads or creates the device key, binds the endpoint (on the port of the
    // previous run's ticket when it is free, so that peers' stored tickets
    // stay valid), writes data_dir/"sync-ticket" and starts dialling.
    static base::Result<std::unique_ptr<SyncService>, SyncError> create(SyncOptions options);
    ~SyncService();
    SyncService(SyncService const&) = delete;
    SyncService& operator=(SyncService const&) = delete;

    // Applies the changes peers sent, answers their handshakes and redials
    // lost peers whose backoff expired. Never blocks.
    void merge_incoming(crdt::Document& document);
    // Commits pending ops and sends the changes made since the last call to
    // every peer past its handshake (not back to the peer a change came
    // from). Never blocks.
    void push_local(crdt::Document& document);

    // When merge_incoming() next has timed work (a redial), if any.
    std::optional<Clock::time_point> next_wakeup() const;
    // True when merge_incoming() has something to do now: messages wait or a
    // redial is due. For loops that sleep between frames.
    bool has_work() const;
    // Readable while peers' messages wait for merge_incoming().
    int wake_fd() const { return m_inbox->wake_fd(); }
    // Also told, on a network thread, whenever something arrives (e.g. to
    // post an event to a window loop). Must not block.
    void set_waker(std::function<void()> waker) { m_inbox->set_waker(std::move(waker)); }

    // Complete with the public and relayed addresses once the relays have
    // answered; the ticket file is rewritten then.
    std::string ticket() const
    {
        std::lock_guard lock(m_ticket_mutex);
        return m_ticket;
    }
    p2p::PublicKey const& public_key() const { return m_key; }
    // Peers with a live session.
    std::vector<p2p::PublicKey> connected_peers() const;
    // Entries of the peer list that were not tickets.
    std::vector<std::string> const& rejected_tickets() const { return m_rejected_tickets; }
    // What went wrong with the relays, for the log.
    std::vector<std::string> relay_problems() const { return m_endpoint->relay_problems(); }
    SyncStats stats() const;

private:
    struct Target {
        p2p::EndpointAddr addr;
        Clock::time_point next_dial {};
        Clock::duration backoff {};
        bool dialling = false;
    };
    struct Session {
        p2p::PublicKey peer;
        // Its heads arrived and it was sent what it lacked: from now on it
        // gets pushes.
        bool ready = false;
        // Changes that came from this peer since the last push, not to be
        // echoed back to it.
        std::unordered_set<std::string> received;
    };

    SyncService() = default;

    void handle(SyncEvent& event, crdt::Document& document, Clock::time_point now);
    void on_established(SyncEvent const& event, crdt::Document& document);
    void on_heads(SessionId id, HeadsMessage const& message, crdt::Document& document);
    void on_changes(SessionId id, ChangesMessage& message, crdt::Document& document);
    void on_ended(SyncEvent const& event, Clock::time_point now);
    void dial_due(Clock::time_point now);
    bool has_session_with(p2p::PublicKey const& peer) const;

    void send_heads(SessionId id, crdt::Document& document);
    void send_changes(SessionId id, std::span<std::vector<std::uint8_t> const> changes);
    void send(SessionId id, std::vector<std::uint8_t> bytes);
    void disconnect(SessionId id, std::string reason);

    std::filesystem::path m_data_dir;
    p2p::PublicKey m_key;
    mutable std::mutex m_ticket_mutex;
    std::string m_ticket;
    std::vector<std::string> m_rejected_tickets;
    PeerBook m_book;
    std::set<std::string> m_listed; // keys given in the peer list

    std::shared_ptr<Inbox> m_inbox;
    std::shared_ptr<BlobExchange> m_blobs;
    std::shared_ptr<SyncHub> m_hub;
    std::unique_ptr<p2p::Runtime> m_runtime;
    std::unique_ptr<p2p::Endpoint> m_endpoint;

    std::map<std::string, Target> m_targets; // by key text
    std::map<SessionId, Session> m_sessions;
    ChangeIndex m_index;
    std::optional<std::vector<crdt::ChangeHash>> m_pushed_heads;
    SyncStats m_stats;
};

} // namespace docsync
