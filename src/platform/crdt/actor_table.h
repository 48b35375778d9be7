#pragma once

// The actors a document has seen, each under a small local index. Indices are
// only ever appended, so ids that hold an index stay valid for the document's
// life; they differ between replicas, which is why order is decided by bytes.

#include "src/platform/crdt/op_id.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace crdt {

template <std::size_t N>
struct ByteArrayHash {
    std::size_t operator()(std::array<std::uint8_t, N> const& bytes) const noexcept
    {
        static_assert(N >= sizeof(std::size_t));
        std::size_t h;
        std::memcpy(&h, bytes.data(), sizeof h);
        return h;
    }
};

using ActorIdHash = ByteArrayHash<16>;
using ChangeHashHash = ByteArrayHash<32>;

class ActorTable {
public:
    std::uint32_t intern(ActorId const& actor);
    std::optional<std::uint32_t> find(ActorId const& actor) const;
    ActorId const& at(std::uint32_t index) const { return m_ids[index]; }
    std::size_t size() const { return m_ids.size(); }

    // The order of op ids every replica agrees on: counter, then actor bytes.
    bool less(OpId a, OpId b) const
    {
        if (a.counter != b.counter)
            return a.counter < b.counter;
        if (a.actor == b.actor)
            return false;
        return m_ids[a.actor] < m_ids[b.actor];
    }

private:
    std::vector<ActorId> m_ids;
    std::unordered_map<ActorId, std::uint32_t, ActorIdHash> m_index;
};

} // namespace crdt
