/*
 * Fetches wanted blobs from connected peers and serves stored blobs to them. Session, fetch and
 * queue state is handled on the loop, while store reads and writes run on one worker thread that
 * hands results back through post_to_loop. A fetch goes from scan through assign and send_asks to
 * on_chunk, then over the worker to on_stored. Serving goes from on_want through serve_next and
 * the worker to on_read and pump, which on_writable resumes. The worker runs from start until
 * stop, and stop also ends posting to the loop.
 */
#include "src/platform/docsync/blob_exchange.h"

#include <algorithm>
#include <cstdio>

namespace docsync {

// The exchange must be owned by a shared_ptr, because start, schedule_scan and the worker jobs
// take references through weak_from_this or shared_from_this.
std::shared_ptr<BlobExchange> BlobExchange::create(std::shared_ptr<store::BlobStore> blobs,
    std::shared_ptr<store::BlobRegistry> registry)
{
    return std::shared_ptr<BlobExchange>(new BlobExchange(std::move(blobs), std::move(registry)));
}

BlobExchange::BlobExchange(std::shared_ptr<store::BlobStore> blobs, std::shared_ptr<store::BlobRegistry> registry)
    : m_blobs(std::move(blobs))
    , m_registry(std::move(registry))
{
}

BlobExchange::~BlobExchange()
{
    stop();
}

void BlobExchange::start(Post post)
{
    {
        // The post function is in place before the worker and the listener exist, so their first
        // result already has somewhere to go.
        std::lock_guard lock(m_post_mutex);
        m_post = std::move(post);
    }
    // The thread holds the shared worker state and not `this`, so it can finish its loop after the
    // exchange is gone.
    m_worker_thread = std::thread([worker = m_worker] {
        for (;;) {
            // Declared inside the loop so that a finished job's captures, such as a whole blob's
            // bytes, are released before the next wait.
            std::function<void()> job;
            {
                std::unique_lock lock(worker->mutex);
                worker->wake.wait(lock, [&] { return worker->stopping || !worker->jobs.empty(); });
                // Tested before the queue, so jobs still waiting at stop are not run.
                if (worker->stopping)
                    return;
                job = std::move(worker->jobs.front());
                worker->jobs.pop_front();
            }
            // Jobs reach the exchange through a weak reference; the last
            // one may end it, after which only `worker` is touched here.
            job();
        }
    });
    // The registry may outlive this exchange (the process's registry does).
    std::weak_ptr<BlobExchange> weak = weak_from_this();
    m_registry->set_want_listener([weak] {
        if (auto self = weak.lock())
            self->schedule_scan();
    });
}

// Can be called again, as the destructor does: the thread is then no longer joinable, and the
// registry's listener, perhaps set by another exchange since, is left alone.
void BlobExchange::stop()
{
    if (m_worker_thread.joinable())
        m_registry->set_want_listener(nullptr);
    // Takes the queued jobs out so that they are destroyed at the end of this function, after the
    // locks are released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
        dropped.swap(m_worker->jobs);
    }
    m_worker->wake.notify_all();
    // The job under way may still post its result; the loop is alive yet.
    if (m_worker_thread.joinable()) {
        // The last reference may be dropped by a job, which runs the destructor on the worker
        // itself. A thread cannot join itself, so it is detached and leaves its loop on seeing
        // `stopping`.
        if (m_worker_thread.get_id() == std::this_thread::get_id())
            m_worker_thread.detach();
        else
            m_worker_thread.join();
    }
    std::lock_guard lock(m_post_mutex);
    m_post = nullptr;
}

BlobStats BlobExchange::stats() const
{
    // Each counter is loaded separately, so the numbers may come from slightly different moments.
    return BlobStats { m_blobs_received.load(), m_bytes_received.load(), m_blobs_served.load(), m_refused_blobs.load(),
        m_dropped_peers.load() };
}

void BlobExchange::post_to_loop(std::function<void()> job)
{
    // Held during the call to m_post, so once stop() has cleared it no call is still in progress.
    // Jobs posted after that are dropped.
    std::lock_guard lock(m_post_mutex);
    if (m_post)
        m_post(std::move(job));
}

void BlobExchange::run_on_worker(std::function<void()> job)
{
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->stopping)
            return;
        m_worker->jobs.push_back(std::move(job));
    }
    m_worker->wake.notify_one();
}

void BlobExchange::schedule_scan()
{
    // Many requests in one frame make one pass on the loop.
    if (m_scan_posted.exchange(true))
        return;
    post_to_loop([self = shared_from_this()] {
        // Cleared before the scan, so a want that comes in while it runs posts another pass
        // instead of being missed.
        self->m_scan_posted = false;
        self->scan();
    });
}

// ---- fetching

void BlobExchange::scan()
{
    for (auto& key : m_registry->take_new_wants()) {
        if (m_fetches.contains(key))
            continue;
        if (!m_blobs) {
            m_registry->unavailable(key);
            continue;
        }
        // Stored here meanwhile (imported, or fetched for a key asked twice).
        if (m_blobs->has(key)) {
            m_registry->arrived(key);
            continue;
        }
        // The entry must exist before place(), since assign() treats a key without one as settled.
        m_fetches.emplace(key, Fetch {});
        place(key);
    }
    send_asks();
}

// Picks a peer for one key. Settled means there is nothing to do: the fetch is gone, already under
// way, or has just been given up. Waiting means untried peers exist but all are full. Asked only
// queues the key in to_ask, so a send_asks() must follow.
BlobExchange::Placement BlobExchange::assign(std::string const& key)
{
    auto fetch = m_fetches.find(key);
    // An `asked` of 0 stands for nobody, so a session id must never be 0.
    if (fetch == m_fetches.end() || fetch->second.asked != 0 || fetch->second.storing)
        return Placement::Settled;
    bool any_untried = false;
    Peer* best = nullptr;
    SessionId best_id = 0;
    // The least busy peer not tried yet; among equals the newest session,
    // which is the likeliest to hold what the others did not.
    for (auto& [id, peer] : m_peers) {
        if (peer.closing || fetch->second.tried.contains(id))
            continue;
        any_untried = true;
        if (peer.asked.size() >= max_asks_per_peer)
            continue;
        // With 3, 1 and 1 asks out in visiting order, the second peer replaces the first and the
        // third replaces the second, because <= lets a later equal win.
        if (!best || peer.asked.size() <= best->asked.size()) {
            best = &peer;
            best_id = id;
        }
    }
    // Also taken at once when no peer is connected. `key` is still used after the erase, so
    // callers must not pass a reference to the map's own key.
    if (!any_untried) {
        m_fetches.erase(fetch);
        m_registry->unavailable(key);
        return Placement::Settled;
    }
    if (!best)
        return Placement::Waiting;
    fetch->second.asked = best_id;
    best->asked.insert(key);
    best->to_ask.push_back(key);
    return Placement::Asked;
}

void BlobExchange::place(std::string const& key)
{
    if (assign(key) == Placement::Waiting)
        m_waiting.push_back(key);
}

// Retries the queued keys. With `all` the queue is walked even when no peer has room, which is
// needed after losing a peer: a key whose last untried peer it was must be reported unavailable,
// not left waiting.
void BlobExchange::assign_waiting(bool all)
{
    // Room is counted so that a long queue is not walked while every peer
    // is busy.
    std::size_t room = 0;
    for (auto const& [id, peer] : m_peers) {
        if (!peer.closing && peer.asked.size() < max_asks_per_peer)
            room += max_asks_per_peer - peer.asked.size();
    }
    std::deque<std::string> kept;
    while (!m_waiting.empty() && (all || room > 0)) {
        auto key = std::move(m_waiting.front());
        m_waiting.pop_front();
        switch (assign(key)) {
        case Placement::Asked:
            // Cannot drop below zero: each Asked fills one of the free places counted above.
            --room;
            break;
        case Placement::Waiting:
            // Possible even with room left, when the peers with free places have already been
            // tried for this key.
            kept.push_back(std::move(key));
            break;
        case Placement::Settled:
            break;
        }
    }
    // Keys that found no peer return to the front in their old order and so keep their turn.
    m_waiting.insert(m_waiting.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    send_asks();
}

void BlobExchange::send_asks()
{
    for (auto& [id, peer] : m_peers) {
        if (peer.to_ask.empty())
            continue;
        // Keys gathered for a peer go out together, and the encoder may split them over several
        // messages.
        for (auto& message : encode_blob_keys(MessageType::BlobWant, peer.to_ask))
            (void)peer.connection->send(peer.control, std::move(message));
        peer.to_ask.clear();
    }
}

void BlobExchange::open_session(SessionId id, p2p::Connection& connection, p2p::StreamId control, p2p::StreamId bulk)
{
    Peer peer;
    // Kept as a plain pointer, so the connection must outlive the session's entry, which
    // close_session() removes.
    peer.connection = &connection;
    peer.control = control;
    peer.bulk = bulk;
    m_peers.emplace(id, std::move(peer));
    // The new peer may hold what the others did not: Unavailable keys are
    // wanted again (the registry's listener schedules the pass), and keys
    // waiting for a peer with room may go to it.
    m_registry->retry_unavailable();
    assign_waiting();
}

void BlobExchange::close_session(SessionId id)
{
    auto found = m_peers.find(id);
    if (found == m_peers.end())
        return;
    // The peer is erased before its keys are placed again, so assign() cannot choose it. Its
    // partly received blobs go with it, and the next peer starts from the first byte.
    auto asked = std::move(found->second.asked);
    m_peers.erase(found);
    for (auto const& key : asked) {
        auto fetch = m_fetches.find(key);
        // A blob being stored is settled by the store's answer.
        if (fetch == m_fetches.end() || fetch->second.asked != id || fetch->second.storing)
            continue;
        fetch->second.tried.insert(id);
        fetch->second.asked = 0;
        place(key);
    }
    assign_waiting(true);
}

// Returns an error text when the message breaks the protocol, otherwise nullopt. A message for a
// session already closed is ignored.
std::optional<std::string> BlobExchange::receive(SessionId id, MessageType type, std::span<std::uint8_t const> payload)
{
    auto found = m_peers.find(id);
    if (found == m_peers.end())
        return std::nullopt;
    Peer& peer = found->second;
    if (type == MessageType::BlobChunk) {
        auto chunk = decode_blob_chunk(payload);
        if (!chunk)
            return "sync: " + std::string(to_text(chunk.error()));
        return on_chunk(id, peer, *chunk);
    }
    auto keys = decode_blob_keys(payload);
    if (!keys)
        return "sync: " + std::string(to_text(keys.error()));
    if (type == MessageType::BlobWant)
        return on_want(id, peer, *keys);
    // Whatever is neither a chunk nor a want is handled as BlobNone, so callers must pass only
    // these three types.
    on_none(id, peer, *keys);
    return std::nullopt;
}

void BlobExchange::on_none(SessionId id, Peer& peer, BlobKeysMessage const& message)
{
    for (auto const& key : message.keys) {
        // Not asked of it: stale or confused, and harmless.
        if (!peer.asked.contains(key))
            continue;
        auto fetch = m_fetches.find(key);
        if (fetch != m_fetches.end() && fetch->second.storing)
            continue;
        // Frees the peer's place and discards a partial blob before the key is offered to another
        // peer.
        peer.asked.erase(key);
        peer.arriving.erase(key);
        if (fetch == m_fetches.end())
            continue;
        fetch->second.tried.insert(id);
        fetch->second.asked = 0;
        place(key);
    }
    assign_waiting();
}

std::optional<std::string> BlobExchange::on_chunk(SessionId id, Peer& peer, BlobChunkView const& chunk)
{
    auto fetch = m_fetches.find(chunk.key);
    if (!peer.asked.contains(chunk.key) || fetch == m_fetches.end() || fetch->second.asked != id)
        return std::string("sync: blob not asked for");
    // The key stays in peer.asked until on_stored(), so a chunk sent after the last one gets this
    // far and is refused here.
    if (fetch->second.storing)
        return std::string("sync: blob sent twice");
    auto arriving = peer.arriving.find(chunk.key);
    if (arriving == peer.arriving.end()) {
        if (peer.arriving.size() >= max_arriving_per_peer)
            return std::string("sync: too many blobs at once");
        arriving = peer.arriving.emplace(chunk.key, Partial { chunk.total, {} }).first;
        // Address space only until bytes arrive, and it spares the copies
        // of a growing buffer.
        arriving->second.bytes.reserve(chunk.total);
    }
    Partial& partial = arriving->second;
    if (chunk.total != partial.total)
        return std::string("sync: blob size changed");
    // Chunks must join without gaps or overlap: after 4 bytes of a blob, the next offset has to be
    // 4.
    if (chunk.offset != partial.bytes.size())
        return std::string("sync: blob chunks out of order");
    partial.bytes.insert(partial.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
    m_bytes_received += chunk.bytes.size();
    if (partial.bytes.size() < partial.total)
        return std::nullopt;

    auto bytes = std::move(partial.bytes);
    peer.arriving.erase(arriving);
    // Set before the job is queued; from here until on_stored(), on_none(), close_session() and
    // assign() leave this fetch alone.
    fetch->second.storing = true;
    run_on_worker([weak = weak_from_this(), id, key = chunk.key, bytes = std::move(bytes)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto stored = self->m_blobs->put_checked(bytes, key);
        auto outcome = StoreOutcome::Stored;
        std::string message;
        if (!stored) {
            outcome = stored.error().kind == store::BlobErrorKind::KeyMismatch ? StoreOutcome::Mismatch
                                                                               : StoreOutcome::Failed;
            message = stored.error().message;
        }
        self->post_to_loop([self, id, key, outcome, message] { self->on_stored(id, key, outcome, message); });
    });
    return std::nullopt;
}

void BlobExchange::on_stored(SessionId id, std::string const& key, StoreOutcome outcome, std::string const& message)
{
    // The session may have closed while the worker was storing, so both the peer and the fetch are
    // looked up afresh.
    auto peer = m_peers.find(id);
    if (peer != m_peers.end())
        peer->second.asked.erase(key);
    auto fetch = m_fetches.find(key);
    bool dropped = false;
    switch (outcome) {
    case StoreOutcome::Stored:
        ++m_blobs_received;
        if (fetch != m_fetches.end())
            m_fetches.erase(fetch);
        m_registry->arrived(key);
        break;
    case StoreOutcome::Mismatch:
        // Never stored, never shown; the sender is broken or hostile.
        ++m_refused_blobs;
        if (peer != m_peers.end()) {
            // Marks the peer as closing before place() runs below, so the key goes to a different
            // one.
            drop_peer(peer->second, "sync: blob does not match its key");
            dropped = true;
        }
        if (fetch != m_fetches.end()) {
            fetch->second.storing = false;
            fetch->second.asked = 0;
            fetch->second.tried.insert(id);
            place(key);
        }
        break;
    // A failure of the local store ends the fetch without trying other peers, and the sender is
    // not dropped.
    case StoreOutcome::Failed:
        std::fprintf(stderr, "sync: could not store %s: %s\n", key.c_str(), message.c_str());
        if (fetch != m_fetches.end())
            m_fetches.erase(fetch);
        m_registry->unavailable(key);
        break;
    }
    // Keys only the dropped peer was left to ask for are settled now.
    assign_waiting(dropped);
}

void BlobExchange::drop_peer(Peer& peer, std::string reason)
{
    if (peer.closing)
        return;
    // Makes the assigning and serving code skip this peer. Its entry stays until close_session(),
    // which hands its other keys on.
    peer.closing = true;
    ++m_dropped_peers;
    peer.connection->close_with_error(std::move(reason));
}

// ---- serving

std::optional<std::string> BlobExchange::on_want(SessionId id, Peer& peer, BlobKeysMessage const& message)
{
    std::vector<std::string> none;
    for (auto const& key : message.keys) {
        // The blob being read or sent counts too: 3 waiting and 1 in progress make 4. Keys over
        // the limit are answered with BlobNone at once, so the asker can turn to another peer.
        std::size_t queued = peer.to_serve.size() + (peer.reading || peer.serving_key ? 1 : 0);
        if (!m_blobs || queued >= max_serve_queue)
            none.push_back(key);
        else
            peer.to_serve.push_back(key);
    }
    for (auto& reply : encode_blob_keys(MessageType::BlobNone, none))
        (void)peer.connection->send(peer.control, std::move(reply));
    serve_next(id, peer);
    return std::nullopt;
}

void BlobExchange::serve_next(SessionId id, Peer& peer)
{
    // One blob at a time per peer, from the read to the last chunk, so at most one is held in
    // memory for each.
    if (peer.reading || peer.serving_key || peer.to_serve.empty() || peer.closing)
        return;
    auto key = std::move(peer.to_serve.front());
    peer.to_serve.pop_front();
    peer.reading = true;
    run_on_worker([weak = weak_from_this(), id, key = std::move(key)] {
        auto self = weak.lock();
        if (!self)
            return;
        // get() checks the bytes against the key, so a damaged file is
        // answered as not held rather than passed on.
        auto bytes = self->m_blobs->get(key);
        self->post_to_loop(
            [self, id, key, bytes = std::move(bytes)]() mutable { self->on_read(id, key, std::move(bytes)); });
    });
}

void BlobExchange::on_read(SessionId id, std::string const& key, std::optional<std::vector<std::uint8_t>> bytes)
{
    auto found = m_peers.find(id);
    if (found == m_peers.end())
        return;
    Peer& peer = found->second;
    // Must be cleared before serve_next(), which would otherwise return without starting the next
    // key.
    peer.reading = false;
    if (!bytes) {
        for (auto& reply : encode_blob_keys(MessageType::BlobNone, std::span(&key, 1)))
            (void)peer.connection->send(peer.control, std::move(reply));
        serve_next(id, peer);
        return;
    }
    peer.serving_key = key;
    peer.serving = std::move(*bytes);
    peer.served_bytes = 0;
    pump(peer);
    serve_next(id, peer);
}

void BlobExchange::on_writable(SessionId id)
{
    auto found = m_peers.find(id);
    if (found == m_peers.end())
        return;
    pump(found->second);
    serve_next(id, found->second);
}

void BlobExchange::pump(Peer& peer)
{
    // Stops once enough bytes are unacknowledged; on_writable() continues from served_bytes. The
    // test comes before each send, so the last chunk may overshoot the window.
    while (peer.serving_key && !peer.closing && peer.connection->unacknowledged_bytes(peer.bulk) < send_window) {
        // A blob of two and a half chunks goes out as two full ones and a half. An empty blob
        // still sends one empty chunk, then ends because 0 equals 0.
        std::size_t length = std::min(blob_chunk_bytes, peer.serving.size() - peer.served_bytes);
        auto chunk = encode_blob_chunk(*peer.serving_key, peer.serving.size(), peer.served_bytes,
            std::span(peer.serving).subspan(peer.served_bytes, length));
        if (!peer.connection->send(peer.bulk, std::move(chunk))) {
            // A failed send abandons this blob without counting it as served.
            peer.serving_key.reset();
            break;
        }
        peer.served_bytes += length;
        if (peer.served_bytes == peer.serving.size()) {
            ++m_blobs_served;
            peer.serving_key.reset();
        }
    }
    if (!peer.serving_key)
        std::vector<std::uint8_t>().swap(peer.serving);
}

} // namespace docsync
