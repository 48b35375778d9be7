/*
 * Numbers actors in order of first sight, with a map from bytes to index and a vector for the way
 * back.
 */
#include "src/platform/crdt/actor_table.h"

namespace crdt {

std::uint32_t ActorTable::intern(ActorId const& actor)
{
    // The size is read before the append, so a new actor's index is its slot in m_ids.
    auto [it, inserted] = m_index.try_emplace(actor, static_cast<std::uint32_t>(m_ids.size()));
    if (inserted)
        m_ids.push_back(actor);
    return it->second;
}

std::optional<std::uint32_t> ActorTable::find(ActorId const& actor) const
{
    auto it = m_index.find(actor);
    if (it == m_index.end())
        return std::nullopt;
    return it->second;
}

} // namespace crdt
