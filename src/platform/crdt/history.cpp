#include "src/platform/crdt/history.h"

#include <algorithm>

namespace crdt {

StoredChange const* History::find(ChangeHash const& hash) const
{
    auto it = m_index.find(hash);
    return it == m_index.end() ? nullptr : &m_changes[it->second];
}

std::uint64_t History::last_seq(std::uint32_t actor) const
{
    return actor < m_progress.size() ? m_progress[actor].seq : 0;
}

std::uint64_t History::last_op(std::uint32_t actor) const
{
    return actor < m_progress.size() ? m_progress[actor].op : 0;
}

void History::add(StoredChange change)
{
    for (ChangeHash const& dep : change.deps) {
        auto it = std::lower_bound(m_heads.begin(), m_heads.end(), dep);
        if (it != m_heads.end() && *it == dep)
            m_heads.erase(it);
    }
    m_heads.insert(std::lower_bound(m_heads.begin(), m_heads.end(), change.hash), change.hash);
    if (change.actor >= m_progress.size())
        m_progress.resize(change.actor + 1);
    ActorProgress& progress = m_progress[change.actor];
    progress.seq = std::max(progress.seq, change.seq);
    progress.op = std::max(progress.op, change.start_op + change.op_count - 1);
    m_index.emplace(change.hash, m_changes.size());
    m_changes.push_back(std::move(change));
}

std::vector<std::size_t> History::missing_from(std::span<ChangeHash const> their_heads) const
{
    std::vector<bool> known(m_changes.size(), false);
    std::vector<std::size_t> stack;
    for (ChangeHash const& head : their_heads) {
        auto it = m_index.find(head);
        if (it != m_index.end() && !known[it->second]) {
            known[it->second] = true;
            stack.push_back(it->second);
        }
    }
    while (!stack.empty()) {
        std::size_t index = stack.back();
        stack.pop_back();
        for (ChangeHash const& dep : m_changes[index].deps) {
            std::size_t dep_index = m_index.at(dep);
            if (!known[dep_index]) {
                known[dep_index] = true;
                stack.push_back(dep_index);
            }
        }
    }
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < m_changes.size(); ++i) {
        if (!known[i])
            missing.push_back(i);
    }
    return missing;
}

} // namespace crdt
