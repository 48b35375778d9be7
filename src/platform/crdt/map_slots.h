#pragma once

// The keys of a map object with their concurrent values, kept as a vector
// sorted by key bytes: most maps hold a handful of keys, and a sorted vector
// keeps them in one allocation and iterates in key order for free.

#include "src/platform/crdt/value_set.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crdt {

class MapSlots {
public:
    using Entry = std::pair<std::string, ValueSet>;

    std::size_t size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    ValueSet const* find(std::string_view key) const
    {
        auto it = lower_bound(key);
        return it != m_entries.end() && it->first == key ? &it->second : nullptr;
    }
    ValueSet* find(std::string_view key)
    {
        return const_cast<ValueSet*>(std::as_const(*this).find(key));
    }
    // The values at `key`, inserting an empty slot when there is none.
    // Invalidates pointers to other slots.
    ValueSet& slot(std::string_view key)
    {
        auto it = lower_bound(key);
        if (it != m_entries.end() && it->first == key)
            return it->second;
        if (m_entries.size() == m_entries.capacity()) {
            // Records have a handful of keys: grow small maps by two, not by
            // doubling, so that they carry little slack.
            std::size_t index = static_cast<std::size_t>(it - m_entries.begin());
            m_entries.reserve(m_entries.size() < 8 ? m_entries.size() + 2 : m_entries.size() * 2);
            it = m_entries.begin() + static_cast<std::ptrdiff_t>(index);
        }
        return m_entries.emplace(it, std::string(key), ValueSet {})->second;
    }
    void erase(std::string_view key)
    {
        auto it = lower_bound(key);
        if (it != m_entries.end() && it->first == key)
            m_entries.erase(it);
    }

private:
    std::vector<Entry>::const_iterator lower_bound(std::string_view key) const
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
            [](Entry const& entry, std::string_view k) { return std::string_view(entry.first) < k; });
    }
    std::vector<Entry>::iterator lower_bound(std::string_view key)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), key,
            [](Entry const& entry, std::string_view k) { return std::string_view(entry.first) < k; });
    }

    std::vector<Entry> m_entries;
};

} // namespace crdt
