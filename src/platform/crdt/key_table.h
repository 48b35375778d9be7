#pragma once

// The map keys a document has used, each stored once under a small index.
//
// A map entry then holds a 4-byte index instead of a 32-byte string: records
// repeat the same few keys thousands of times, and map entries are the bulk
// of a document's memory. Indices are only ever appended, so they stay valid
// for the table's life; a copy keeps them.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace crdt {

class KeyTable {
public:
    KeyTable() = default;
    KeyTable(KeyTable const& other)
        : m_keys(other.m_keys)
    {
        reindex();
    }
    KeyTable& operator=(KeyTable const& other)
    {
        if (this != &other) {
            m_keys = other.m_keys;
            reindex();
        }
        return *this;
    }
    // A moved deque keeps its strings where they are, so the views hold.
    KeyTable(KeyTable&&) noexcept = default;
    KeyTable& operator=(KeyTable&&) noexcept = default;

    std::uint32_t intern(std::string_view key)
    {
        if (auto found = find(key))
            return *found;
        auto index = static_cast<std::uint32_t>(m_keys.size());
        m_index.emplace(m_keys.emplace_back(key), index);
        return index;
    }
    std::optional<std::uint32_t> find(std::string_view key) const
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        return it->second;
    }
    std::string_view at(std::uint32_t index) const { return m_keys[index]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_keys.size()); }

private:
    void reindex()
    {
        m_index.clear();
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_index.emplace(m_keys[i], static_cast<std::uint32_t>(i));
    }

    std::deque<std::string> m_keys; // a deque: the views in m_index stay valid as it grows
    std::unordered_map<std::string_view, std::uint32_t> m_index;
};

} // namespace crdt
