#pragma once

// Shared-content replication over the sync sessions: a replica asks its
// connected peers for the content keys its interface wants and lacks
// (store::BlobRegistry), and serves the keys its store holds to peers that
// ask.
//
// It speaks new message kinds of the sync protocol (BlobWant, BlobNone,
// BlobChunk in wire.h) rather than a protocol of its own: the peers are the
// same, and sessions already authorise them before any data flows and dial,
// redial and tie-break them; a second protocol would repeat all of that. Each
// side opens a second unidirectional stream, right after its document stream,
// for chunks only. A connection sends its lowest stream with data first, so
// document messages, and the small want and none messages that share their
// stream, never wait behind blob bytes; and a sender keeps at most
// `send_window` bytes of chunks queued, so a 32 MiB blob is not buffered in
// the transport at once. A replica built before these messages takes them
// for unknown ones and drops the connection, so all replicas of a workspace
// move to this build together.
//
// Fetching: a wanted key is asked of one peer at a time. A peer that answers
// BlobNone is not asked for it again during its session; once every connected
// peer has said so, or none is connected, the key is Unavailable, until a
// new session makes it wanted again. A peer has at most max_asks_per_peer keys
// asked at once (awaited, arriving or being stored), which bounds what its
// chunks can make this side hold; further wants wait, oldest first. Chunks must come in order, for a key asked
// of that peer, within their announced total; a peer that breaks this is
// disconnected. A complete blob is stored only if it hashes to its key
// (BlobStore::put_checked); if not, it is dropped, its sender disconnected,
// and the key asked of another peer, if any.
//
// Serving: only keys the store holds, read through the store by key. A
// peer's queue of asks is bounded; asks past it are answered BlobNone.
//
// Threads: the store is read and written on a worker thread of the exchange,
// so that hashing and writing a large blob never stall the endpoint's loop.
// Everything else runs on the loop thread, except start(), stop() and stats().

#include "src/platform/docsync/sync_event.h"
#include "src/platform/docsync/wire.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/store/blob_registry.h"
#include "src/platform/store/blob_store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace docsync {

// Keys asked of one peer and not settled yet.
constexpr std::size_t max_asks_per_peer = 4;
// Blobs one peer may have partly sent at once; ours sends one at a time.
constexpr std::size_t max_arriving_per_peer = 2;
// A peer's asks waiting to be served; more are answered BlobNone.
constexpr std::size_t max_serve_queue = 32;
// Chunk bytes queued on a peer's blob stream and not yet acknowledged.
constexpr std::uint64_t send_window = 4 * 1024 * 1024;

struct BlobStats {
    std::uint64_t blobs_received = 0;
    std::uint64_t blob_bytes_received = 0;
    std::uint64_t blobs_served = 0;
    // Blobs whose bytes did not match their key.
    std::uint64_t refused_blobs = 0;
    // Peers disconnected for what they sent as blobs.
    std::uint64_t dropped_peers = 0;
};

class BlobExchange : public std::enable_shared_from_this<BlobExchange> {
public:
    // Runs a job on the endpoint's loop thread soon; never blocks.
    using Post = std::function<void(std::function<void()>)>;

    // `blobs` may be null: nothing is served, and every want is Unavailable.
    static std::shared_ptr<BlobExchange> create(std::shared_ptr<store::BlobStore> blobs,
        std::shared_ptr<store::BlobRegistry> registry);
    ~BlobExchange();
    BlobExchange(BlobExchange const&) = delete;
    BlobExchange& operator=(BlobExchange const&) = delete;

    // Starts the worker and follows the registry's wants. Any thread.
    void start(Post post);
    // Stops following the registry and stops the worker, dropping its queued
    // jobs; afterwards nothing reaches the loop from here. Before the
    // endpoint goes; any thread but the loop's.
    void stop();
    BlobStats stats() const;

    // ---- loop thread only

    // `control` carries this side's document messages, `bulk` its chunks.
    void open_session(SessionId id, p2p::Connection& connection, p2p::StreamId control, p2p::StreamId bulk);
    void close_session(SessionId id);
    // A blob message of the session's peer. An error is the rule the peer
    // broke; the caller disconnects it.
    std::optional<std::string> receive(SessionId id, MessageType type, std::span<std::uint8_t const> payload);
    // Some of the session's sent bytes were acknowledged.
    void on_writable(SessionId id);

private:
    struct Partial {
        std::uint64_t total = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Peer {
        p2p::Connection* connection = nullptr;
        p2p::StreamId control = 0;
        p2p::StreamId bulk = 0;
        bool closing = false;
        // Fetching from it: keys asked and not settled, those partly
        // arrived, and those to ask in the next BlobWant.
        std::set<std::string> asked;
        std::map<std::string, Partial> arriving;
        std::vector<std::string> to_ask;
        // Serving it: its asks in order, and the blob being read or sent.
        std::deque<std::string> to_serve;
        bool reading = false;
        std::optional<std::string> serving_key;
        std::vector<std::uint8_t> serving;
        std::size_t served_bytes = 0;
    };
    struct Fetch {
        std::set<SessionId> tried; // answered none, or sent bytes that did not match
        SessionId asked = 0;       // 0 while waiting for a peer with room
        bool storing = false;
    };
    enum class StoreOutcome {
        Stored,
        Mismatch,
        Failed,
    };

    BlobExchange(std::shared_ptr<store::BlobStore> blobs, std::shared_ptr<store::BlobRegistry> registry);

    // Any thread.
    void post_to_loop(std::function<void()> job);
    void run_on_worker(std::function<void()> job);
    void schedule_scan();

    // Loop thread.
    void scan();
    enum class Placement {
        Asked,   // asked of a peer in the next BlobWant
        Waiting, // every peer not tried yet is busy
        Settled, // nothing to do: Unavailable now, or not a waiting fetch
    };
    Placement assign(std::string const& key);
    // Asks of a peer, or queues the key until one has room.
    void place(std::string const& key);
    // Places queued keys while peers have room, oldest first. `all` goes
    // through every queued key, to settle those no peer is left to ask for
    // once a peer has gone.
    void assign_waiting(bool all = false);
    void send_asks();
    std::optional<std::string> on_want(SessionId id, Peer& peer, BlobKeysMessage const& message);
    void on_none(SessionId id, Peer& peer, BlobKeysMessage const& message);
    std::optional<std::string> on_chunk(SessionId id, Peer& peer, BlobChunkView const& chunk);
    void on_stored(SessionId id, std::string const& key, StoreOutcome outcome, std::string const& message);
    void serve_next(SessionId id, Peer& peer);
    void on_read(SessionId id, std::string const& key, std::optional<std::vector<std::uint8_t>> bytes);
    void pump(Peer& peer);
    void drop_peer(Peer& peer, std::string reason);

    std::shared_ptr<store::BlobStore> const m_blobs;
    std::shared_ptr<store::BlobRegistry> const m_registry;

    std::mutex m_post_mutex;
    Post m_post;
    std::atomic<bool> m_scan_posted = false;

    // Shared with the worker thread, which may outlive this exchange by the
    // end of its last job.
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    std::shared_ptr<Worker> const m_worker = std::make_shared<Worker>();
    std::thread m_worker_thread;

    std::atomic<std::uint64_t> m_blobs_received = 0;
    std::atomic<std::uint64_t> m_bytes_received = 0;
    std::atomic<std::uint64_t> m_blobs_served = 0;
    std::atomic<std::uint64_t> m_refused_blobs = 0;
    std::atomic<std::uint64_t> m_dropped_peers = 0;

    // Loop thread only.
    std::map<SessionId, Peer> m_peers;
    std::map<std::string, Fetch> m_fetches;
    std::deque<std::string> m_waiting; // fetches waiting for a peer with room
};

} // namespace docsync
