#pragma once

// The committed changes of a document, in the order they were applied (which
// is a causal order), with their hashes, heads and per-actor progress.

#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace crdt {

struct StoredChange {
    ChangeHash hash {};
    std::uint32_t actor = 0; // actor table index
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::uint64_t op_count = 0;
    std::int64_t time = 0;
    std::string message;
    std::vector<ChangeHash> deps;
    std::vector<std::uint8_t> bytes;
};

class History {
public:
    bool contains(ChangeHash const& hash) const { return m_index.contains(hash); }
    StoredChange const* find(ChangeHash const& hash) const;
    std::vector<StoredChange> const& changes() const { return m_changes; }
    std::size_t size() const { return m_changes.size(); }
    // Ascending.
    std::vector<ChangeHash> const& heads() const { return m_heads; }

    std::uint64_t last_seq(std::uint32_t actor) const;
    std::uint64_t last_op(std::uint32_t actor) const;

    // Appends a change whose deps are all present.
    void add(StoredChange change);
    // Indices of the changes not reachable from `their_heads` (unknown hashes
    // ignored), ascending, so in causal order.
    std::vector<std::size_t> missing_from(std::span<ChangeHash const> their_heads) const;

private:
    struct ActorProgress {
        std::uint64_t seq = 0;
        std::uint64_t op = 0;
    };

    std::vector<StoredChange> m_changes;
    std::unordered_map<ChangeHash, std::size_t, ChangeHashHash> m_index;
    std::vector<ChangeHash> m_heads;
    std::vector<ActorProgress> m_progress; // by actor table index
};

} // namespace crdt
