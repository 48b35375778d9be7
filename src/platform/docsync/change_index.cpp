/*
 * Walks the document's change graph back from its heads and stores each new change, along with the
 * highest sequence number per actor. From that index and a peer's clock alone it works out which
 * known changes the peer holds and whether the peer has some this replica lacks. The queries never
 * look at the document, so update() has to run after it changes and before they are called.
 */
#include "src/platform/docsync/change_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace docsync {

std::size_t ChangeIndex::HashOfHash::operator()(crdt::ChangeHash const& hash) const
{
    // The bytes are already a cryptographic hash: any eight of them will do.
    std::size_t value = 0;
    std::memcpy(&value, hash.data(), sizeof(value));
    return value;
}

void ChangeIndex::update(crdt::Document const& document)
{
    std::vector<crdt::ChangeHash> pending;
    for (auto const& head : document.heads()) {
        if (!m_nodes.contains(head))
            pending.push_back(head);
    }
    while (!pending.empty()) {
        crdt::ChangeHash hash = pending.back();
        pending.pop_back();
        // Two changes can queue the same dep before it is indexed, so a hash may come up twice.
        if (m_nodes.contains(hash))
            continue;
        auto info = document.change_info(hash);
        if (!info)
            continue;
        for (auto const& dep : info->deps) {
            if (!m_nodes.contains(dep))
                pending.push_back(dep);
        }
        auto& top = m_clock[info->actor];
        // Newer changes come up before older ones: when seq 4 follows seq 5, the maximum keeps 5.
        top = std::max(top, info->seq);
        m_nodes.emplace(hash, Node { info->actor, info->seq, std::move(info->deps) });
    }
}

std::vector<ActorSeq> ChangeIndex::clock() const
{
    std::vector<ActorSeq> clock;
    clock.reserve(m_clock.size());
    for (auto const& [actor, seq] : m_clock)
        clock.push_back({ actor, seq });
    return clock;
}

std::vector<crdt::ChangeHash> ChangeIndex::heads_covered_by(std::span<ActorSeq const> their_clock) const
{
    std::map<crdt::ActorId, std::uint64_t> theirs;
    for (auto const& entry : their_clock)
        theirs[entry.actor] = std::max(theirs[entry.actor], entry.seq);
    auto held = [&](Node const& node) {
        auto found = theirs.find(node.actor);
        return found != theirs.end() && node.seq <= found->second;
    };
    std::unordered_set<crdt::ChangeHash, HashOfHash> covered_deps;
    std::vector<crdt::ChangeHash> covered;
    for (auto const& [hash, node] : m_nodes) {
        if (!held(node))
            continue;
        covered.push_back(hash);
        covered_deps.insert(node.deps.begin(), node.deps.end());
    }
    // A covered change that another covered change depends on is not a head. With A2 depending on
    // A1 and a clock of A:2, both are covered, A1 is erased and A2 remains. Sorting then removes
    // the hash map's arbitrary order.
    std::erase_if(covered, [&](crdt::ChangeHash const& hash) { return covered_deps.contains(hash); });
    std::sort(covered.begin(), covered.end());
    return covered;
}

bool ChangeIndex::is_behind(std::span<ActorSeq const> their_clock) const
{
    return std::any_of(their_clock.begin(), their_clock.end(), [&](ActorSeq const& entry) {
        auto found = m_clock.find(entry.actor);
        return found == m_clock.end() || found->second < entry.seq;
    });
}

} // namespace docsync
