/*
 * Keeps a bounded table of blob keys and moves each between Fetching, Held and Unavailable. A
 * first query through state makes a missing key wanted and tells the listener, which collects it
 * with take_new_wants; arrived or unavailable then records the outcome and runs the waker. One
 * mutex guards the table, the age list of Held keys and both queues. The store and the callbacks
 * are called with it released, because they may be slow or call back into the registry.
 */
#include "src/platform/store/blob_registry.h"

#include "src/platform/store/global_store.h"

#include <algorithm>
#include <utility>

namespace store {

// The limit is at least 1; with 0, arrived would erase from an empty m_arrived.
BlobRegistry::BlobRegistry(std::function<std::shared_ptr<BlobStore>()> store, std::size_t max_keys)
    : m_store(std::move(store))
    , m_max_keys(std::max<std::size_t>(max_keys, 1))
{
}

// Answers a tracked key from memory. For a new one it asks the store and then records the key as
// Held or Fetching.
LoadState BlobRegistry::state(std::string_view key)
{
    if (!is_valid_key(key))
        return LoadState::Unavailable;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_entries.find(key); found != m_entries.end())
            return found->second.state;
    }
    // The store is asked outside the lock: it reads the file system.
    auto blobs = m_store ? m_store() : nullptr;
    bool held = blobs && blobs->has(key);
    LoadState state = LoadState::Held;
    bool listen = false;
    {
        std::lock_guard lock(m_mutex);
        // Looked up again because another thread may have added or settled the key while the lock
        // was released; its entry wins over the answer just read.
        if (auto found = m_entries.find(key); found != m_entries.end())
            return found->second.state;
        // Everything tracked is wanted, so the store's answer is returned without being
        // remembered, and the next query asks the store again.
        if (!make_room())
            return held ? LoadState::Held : LoadState::Unavailable;
        std::string owned(key);
        auto& entry = m_entries[owned];
        if (held) {
            set_held(entry, owned);
        } else {
            entry.state = LoadState::Fetching;
            if (m_listener) {
                m_new_wants.push_back(std::move(owned));
                listen = true;
            }
        }
        state = entry.state;
    }
    // After the lock is released: a listener that calls take_new_wants at once would otherwise
    // block on the same mutex.
    if (listen)
        notify_listener();
    return state;
}

std::vector<std::string> BlobRegistry::take_arrived()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_arrived, {});
}

void BlobRegistry::set_waker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

// Only Held keys are dropped. With five entries, two of them Held, a new limit of 2 leaves the
// three others, and make_room turns new keys away.
void BlobRegistry::set_max_keys(std::size_t max_keys)
{
    std::lock_guard lock(m_mutex);
    m_max_keys = std::max<std::size_t>(max_keys, 1);
    while (m_entries.size() > m_max_keys && !m_held.empty()) {
        m_entries.erase(m_held.front());
        m_held.pop_front();
    }
}

std::size_t BlobRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void BlobRegistry::set_want_listener(std::function<void()> listener)
{
    bool listen = false;
    {
        std::lock_guard lock(m_mutex);
        m_listener = std::move(listener);
        // Cleared before the table is scanned, so that a key already queued is not listed twice.
        m_new_wants.clear();
        if (m_listener) {
            for (auto const& [key, entry] : m_entries) {
                if (entry.state == LoadState::Fetching)
                    m_new_wants.push_back(key);
            }
            listen = !m_new_wants.empty();
        }
    }
    if (listen)
        notify_listener();
}

std::vector<std::string> BlobRegistry::take_new_wants()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_new_wants, {});
}

// Also accepts a key that was never asked for. If there is no room to track it, it is still listed
// for take_arrived and the waker still runs.
void BlobRegistry::arrived(std::string const& key)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(key);
        if (found == m_entries.end() && make_room())
            found = m_entries.try_emplace(key).first;
        if (found != m_entries.end())
            set_held(found->second, key);
        // Bounded like the entries, for an interface that never collects.
        if (m_arrived.size() >= m_max_keys)
            m_arrived.erase(m_arrived.begin());
        m_arrived.push_back(key);
    }
    wake();
}

void BlobRegistry::unavailable(std::string const& key)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(key);
        // Only a wanted key can become unavailable; a late report must not undo a Held one.
        // Nothing changed, so the waker is not run either.
        if (found == m_entries.end() || found->second.state != LoadState::Fetching)
            return;
        found->second.state = LoadState::Unavailable;
    }
    wake();
}

void BlobRegistry::retry_unavailable()
{
    bool changed = false;
    bool listen = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_entries) {
            if (entry.state != LoadState::Unavailable)
                continue;
            entry.state = LoadState::Fetching;
            changed = true;
            if (m_listener) {
                m_new_wants.push_back(key);
                listen = true;
            }
        }
    }
    if (listen)
        notify_listener();
    // Runs even without a listener, since the states the interface shows have changed.
    if (changed)
        wake();
}

// The caller must hold m_mutex. Wanted and Unavailable entries are never dropped here.
bool BlobRegistry::make_room()
{
    if (m_entries.size() < m_max_keys)
        return true;
    if (m_held.empty())
        return false;
    m_entries.erase(m_held.front());
    m_held.pop_front();
    return true;
}

// The caller must hold m_mutex. Each Held key stands in m_held exactly once; the early return
// keeps a repeated arrival from adding it again, and its age stays that of the first.
void BlobRegistry::set_held(Entry& entry, std::string const& key)
{
    if (entry.state == LoadState::Held)
        return;
    entry.state = LoadState::Held;
    entry.held_at = m_held.insert(m_held.end(), key);
}

// Calls a copy, so that the waker can be replaced while it runs.
void BlobRegistry::wake()
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        waker = m_waker;
    }
    if (waker)
        waker();
}

void BlobRegistry::notify_listener()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener)
        listener();
}

// Created on first use, which C++ makes happen once even with several threads. The lambda asks for
// the installed store at each lookup instead of keeping the one present at creation.
std::shared_ptr<BlobRegistry> process_blob_registry()
{
    static auto const registry = std::make_shared<BlobRegistry>([] { return installed_store(); });
    return registry;
}

} // namespace store
