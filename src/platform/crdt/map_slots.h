#pragma once

// The keys of a map object with their concurrent values, kept as a vector
// sorted by key bytes: most maps hold a handful of keys, and a sorted vector
// keeps them in one allocation and iterates in key order for free. Keys are
// indices into the document's KeyTable, passed to every call that needs the
// key's bytes.

#include "src/platform/crdt/key_table.h"
#include "src/platform/crdt/pool_allocator.h"
#include "src/platform/crdt/value_set.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace crdt {

class MapSlots {
public:
    struct Entry {
        std::uint32_t key = 0; // index into the KeyTable
        ValueSet values;
    };

    // Entries come from `pool` (the general heap when null).
    explicit MapSlots(Pool* pool)
        : m_entries(PoolAllocator<Entry>(pool))
    {
    }
    // A copy of `other` drawing from `pool`.
    MapSlots(MapSlots const& other, Pool* pool)
        : m_entries(other.m_entries, PoolAllocator<Entry>(pool))
    {
    }
    MapSlots(MapSlots const&) = delete;
    MapSlots& operator=(MapSlots const&) = delete;

    std::size_t size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    ValueSet const* find(std::string_view key, KeyTable const& keys) const
    {
        auto it = lower_bound(key, keys);
        return it != m_entries.end() && keys.at(it->key) == key ? &it->values : nullptr;
    }
    ValueSet* find(std::string_view key, KeyTable const& keys)
    {
        return const_cast<ValueSet*>(std::as_const(*this).find(key, keys));
    }
    // The values at `key`, inserting an empty slot when there is none.
    // Invalidates pointers to other slots.
    ValueSet& slot(std::string_view key, KeyTable& keys)
    {
        auto it = lower_bound(key, keys);
        if (it != m_entries.end() && keys.at(it->key) == key)
            return it->values;
        if (m_entries.size() == m_entries.capacity()) {
            // Records have a handful of keys: small maps grow by two, then by
            // one, not by doubling, so that they carry little or no slack
            // (moving a few entries costs less than the memory left unused).
            std::size_t index = static_cast<std::size_t>(it - m_entries.begin());
            std::size_t size = m_entries.size();
            m_entries.reserve(size < 4 ? size + 2 : size < 8 ? size + 1 : size * 2);
            it = m_entries.begin() + static_cast<std::ptrdiff_t>(index);
        }
        return m_entries.insert(it, Entry { keys.intern(key), ValueSet {} })->values;
    }
    // Loading a saved state: entries arrive in key order, each appended.
    void reserve(std::size_t count) { m_entries.reserve(count); }
    void append(std::uint32_t key, ValueSet values) { m_entries.push_back(Entry { key, std::move(values) }); }

    void erase(std::string_view key, KeyTable const& keys)
    {
        auto it = lower_bound(key, keys);
        if (it != m_entries.end() && keys.at(it->key) == key)
            m_entries.erase(it);
    }

private:
    using Entries = std::vector<Entry, PoolAllocator<Entry>>;

    Entries::const_iterator lower_bound(std::string_view key, KeyTable const& keys) const
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
            [&](Entry const& entry, std::string_view k) { return keys.at(entry.key) < k; });
    }
    Entries::iterator lower_bound(std::string_view key, KeyTable const& keys)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
            [&](Entry const& entry, std::string_view k) { return keys.at(entry.key) < k; });
    }

    Entries m_entries;
};

} // namespace crdt
