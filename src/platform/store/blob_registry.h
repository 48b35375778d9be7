#pragma once

// The keys this replica tracks as wanted or known: what blob_state() answers
// from memory, and what the sync layer fetches from peers. The free functions
// of blob_requests.h use one registry for the process; tests and benchmarks
// that run several replicas in one process give each its own.
//
// Bounded: at most max_keys entries (StoreLimits::max_tracked_keys, 16384 in
// the program). That is the number of keys the replica tracks as wanted or
// known, not a limit of the store. When full, the oldest Held entry makes
// room (it is only a cache of the store's answer and is looked up again when
// asked); when every entry is wanted, a new key is not tracked and reads as
// Unavailable.
//
// Threads: every member may be called from any thread. The waker and the
// want listener run on the calling thread, outside the registry's lock.

#include "src/platform/store/blob_requests.h"
#include "src/platform/store/blob_store.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store {

inline constexpr std::size_t default_max_tracked_keys = 16384;

class BlobRegistry {
public:
    // `store` gives the store whose contents count as held, or null for none;
    // it is asked once per key.
    explicit BlobRegistry(std::function<std::shared_ptr<BlobStore>()> store,
        std::size_t max_keys = default_max_tracked_keys);
    BlobRegistry(BlobRegistry const&) = delete;
    BlobRegistry& operator=(BlobRegistry const&) = delete;

    // ---- The interface's side (see blob_requests.h).

    // A key neither tracked nor in the store becomes wanted (Fetching) on its
    // first request or state query; an invalid key is never tracked and reads
    // as Unavailable.
    void request(std::string_view key) { (void)state(key); }
    LoadState state(std::string_view key);
    std::vector<std::string> take_arrived();
    void set_waker(std::function<void()> waker);
    // Drops the oldest Held entries when the new limit is lower.
    void set_max_keys(std::size_t max_keys);
    std::size_t size() const;

    // ---- The replicating side (the sync layer).

    // Told whenever keys become wanted. Installing a listener lists every key
    // wanted now as new, so that a replicator started late (or restarted)
    // learns what was asked before it. One listener; null detaches.
    void set_want_listener(std::function<void()> listener);
    // Keys that became wanted since the last call.
    std::vector<std::string> take_new_wants();
    // The key's bytes are in the store now (fetched from a peer): Held, listed
    // for take_arrived(), and the waker runs.
    void arrived(std::string const& key);
    // No connected peer delivered a wanted key.
    void unavailable(std::string const& key);
    // A peer connected that may hold what others did not: every Unavailable
    // key is wanted (Fetching) again.
    void retry_unavailable();

private:
    struct Entry {
        LoadState state = LoadState::Fetching;    // a new entry is not Held until set_held
        std::list<std::string>::iterator held_at; // in m_held, while Held
    };

    // Room for one more entry, by dropping the oldest Held one if need be.
    bool make_room();
    void set_held(Entry& entry, std::string const& key);
    void wake();
    void notify_listener();

    std::function<std::shared_ptr<BlobStore>()> const m_store;
    mutable std::mutex m_mutex;
    std::size_t m_max_keys;
    // Looked up by string_view without a copy: the interface asks every frame.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view> {}(key); }
    };
    std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>> m_entries;
    std::list<std::string> m_held; // Held keys, oldest first
    std::vector<std::string> m_arrived;
    std::vector<std::string> m_new_wants;
    std::function<void()> m_waker;
    std::function<void()> m_listener;
};

// The registry behind blob_requests.h, on the installed store.
std::shared_ptr<BlobRegistry> process_blob_registry();

} // namespace store
