#pragma once

// What this replica knows about its document's change graph, kept up to date
// incrementally: per change its actor, sequence number and deps.
//
// Every change of an actor depends, directly or through others, on that
// actor's previous change, and a document only holds changes whose deps it
// holds. So a replica's set of changes is fully described by the highest
// sequence number it has per actor (its clock), and given a peer's clock the
// changes the peer lacks are exactly those with a higher sequence number —
// even when the peer's heads are unknown here.

#include "src/platform/crdt/document.h"
#include "src/platform/docsync/wire.h"

#include <cstddef>
#include <map>
#include <unordered_map>
#include <vector>

namespace docsync {

class ChangeIndex {
public:
    // Adds the changes of `document` not yet indexed (walking back from its
    // heads until known changes). Use one index per document.
    void update(crdt::Document const& document);

    std::vector<ActorSeq> clock() const;
    // The heads of the set of changes a peer with `their_clock` holds (of
    // those this replica knows): what to pass to changes_since() to get
    // exactly the changes the peer lacks.
    std::vector<crdt::ChangeHash> heads_covered_by(std::span<ActorSeq const> their_clock) const;
    // True when the peer's clock names changes this replica lacks.
    bool is_behind(std::span<ActorSeq const> their_clock) const;

    std::size_t size() const { return m_nodes.size(); }

private:
    struct HashOfHash {
        std::size_t operator()(crdt::ChangeHash const& hash) const;
    };
    struct Node {
        crdt::ActorId actor {};
        std::uint64_t seq = 0;
        std::vector<crdt::ChangeHash> deps;
    };

    std::unordered_map<crdt::ChangeHash, Node, HashOfHash> m_nodes;
    std::map<crdt::ActorId, std::uint64_t> m_clock;
};

} // namespace docsync
