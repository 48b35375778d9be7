/*
 * Holds a list or text as an ordered vector of runs, hidden ones included, and turns visible
 * indexes and element ids into a run and an offset. Edits find their place with locate(), cut runs
 * with split() so that a change covers whole runs, and let try_join() merge text runs again.
 * Inserting, hiding and erasing also adjust m_visible, which visible() relies on for its bounds
 * check and its choice of direction. Splits, joins, inserts and erases shift run indexes, so a
 * cursor is good only until the next edit.
 */
#include "src/platform/crdt/sequence.h"

#include "src/platform/crdt/utf8.h"

#include <algorithm>

namespace crdt {

Sequence::Sequence(Sequence const& other, Pool* pool)
    : Sequence(other.m_kind, pool)
{
    m_runs.reserve(other.m_runs.size());
    for (Run const& run : other.m_runs) {
        // Copied field by field into a run from make_run(): copy-constructing a Run would put its
        // text on the general heap, since PoolAllocator drops the pool for copies.
        Run& copy = m_runs.emplace_back(make_run());
        copy.id = run.id;
        copy.length = run.length;
        copy.visible = run.visible;
        copy.text.assign(run.text);
        copy.values = run.values;
    }
    m_visible = other.m_visible;
}

Run Sequence::make_run() const
{
    return Run(PoolAllocator<char>(m_runs.get_allocator()));
}

std::optional<Sequence::Cursor> Sequence::visible(std::size_t index) const
{
    if (index >= m_visible)
        return std::nullopt;
    // With 10 visible elements, index 7 gives from_end 2; if the last visible run has 5 elements,
    // the result is offset 5 - 1 - 2 = 2 in it.
    if (index >= m_visible / 2) {
        // Nearer the end: count from there.
        std::size_t from_end = m_visible - 1 - index;
        for (std::size_t i = m_runs.size(); i-- > 0;) {
            Run const& run = m_runs[i];
            if (!run.visible)
                continue;
            if (from_end < run.length)
                return Cursor { i, run.length - 1 - from_end };
            from_end -= run.length;
        }
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        Run const& run = m_runs[i];
        if (!run.visible)
            continue;
        if (index < run.length)
            return Cursor { i, index };
        index -= run.length;
    }
    return std::nullopt;
}

std::optional<Sequence::Cursor> Sequence::locate(OpId id) const
{
    // Newest first: edits mostly touch recent elements, and appends are at the end.
    for (std::size_t i = m_runs.size(); i-- > 0;) {
        Run const& run = m_runs[i];
        // Hidden runs match too, so an insert can still refer to a deleted element.
        if (run.id.actor == id.actor && id.counter >= run.id.counter && id.counter < run.end())
            return Cursor { i, id.counter - run.id.counter };
    }
    return std::nullopt;
}

OpId Sequence::id_at(Cursor cursor) const
{
    OpId id = m_runs[cursor.run].id;
    id.counter += cursor.offset;
    return id;
}

std::vector<IdRange> Sequence::visible_ranges(std::size_t from, std::size_t count) const
{
    std::vector<IdRange> ranges;
    auto cursor = visible(from);
    if (!cursor)
        return ranges;
    std::uint64_t offset = cursor->offset;
    // Only the first run starts at the cursor's offset. From offset 3 in a run of 5, a count of 4
    // takes 2 elements there and 2 from the next visible run; the result is shorter if the runs
    // end first.
    for (std::size_t i = cursor->run; i < m_runs.size() && count > 0; ++i, offset = 0) {
        Run const& run = m_runs[i];
        if (!run.visible)
            continue;
        std::uint64_t take = std::min<std::uint64_t>(count, run.length - offset);
        ranges.push_back({ OpId { run.id.counter + offset, run.id.actor }, take });
        count -= take;
    }
    return ranges;
}

bool Sequence::insert(OpId ref, Run run, ActorTable const& actors)
{
    std::size_t pos = 0;
    if (!ref.is_head()) {
        auto cursor = locate(ref);
        if (!cursor)
            return false;
        // The new run goes right after `ref`: at offset 1 of 5 the run is split at 2 and the
        // tail's index is the position, while at offset 4 no split is needed.
        pos = cursor->offset + 1 < m_runs[cursor->run].length ? split(cursor->run, cursor->offset + 1)
                                                              : cursor->run + 1;
    }
    // Of two runs inserted after the same element, the one with the greater id ends up first,
    // whichever arrived first.
    while (pos < m_runs.size() && actors.less(run.id, m_runs[pos].id))
        ++pos;
    if (run.visible)
        m_visible += static_cast<std::uint32_t>(run.length);
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(pos), std::move(run));
    if (pos > 0)
        try_join(pos - 1);
    return true;
}

bool Sequence::set_visible(IdRange range, bool visible, std::vector<IdRange>& changed)
{
    while (range.count > 0) {
        auto cursor = locate(range.first);
        if (!cursor)
            return false;
        // A range may span several runs. For 6 ids from counter 3 and a run covering 1 to 5, this
        // step takes 3 and the next looks up counter 6.
        std::uint64_t take = std::min(range.count, m_runs[cursor->run].length - cursor->offset);
        if (m_runs[cursor->run].visible != visible) {
            std::size_t index = cursor->offset > 0 ? split(cursor->run, cursor->offset) : cursor->run;
            if (take < m_runs[index].length)
                split(index, take);
            m_runs[index].visible = visible;
            if (visible)
                m_visible += static_cast<std::uint32_t>(take);
            else
                m_visible -= static_cast<std::uint32_t>(take);
            // Elements already in the wanted state are left out, so an undo can flip back exactly
            // what changed here.
            changed.push_back({ range.first, take });
            // The later neighbour is joined first, because joining with the earlier one removes
            // the run at `index`.
            if (index + 1 < m_runs.size())
                try_join(index);
            if (index > 0)
                try_join(index - 1);
        }
        range.first.counter += take;
        range.count -= take;
    }
    return true;
}

void Sequence::erase(IdRange range)
{
    // Unlike hiding, this drops the elements entirely, so locate() no longer finds them.
    while (range.count > 0) {
        auto cursor = locate(range.first);
        if (!cursor)
            return;
        std::uint64_t take = std::min(range.count, m_runs[cursor->run].length - cursor->offset);
        std::size_t index = cursor->offset > 0 ? split(cursor->run, cursor->offset) : cursor->run;
        if (take < m_runs[index].length)
            split(index, take);
        if (m_runs[index].visible)
            m_visible -= static_cast<std::uint32_t>(take);
        m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(index));
        range.first.counter += take;
        range.count -= take;
    }
}

std::size_t Sequence::split(std::size_t index, std::uint64_t offset)
{
    Run tail = make_run();
    Run& run = m_runs[index];
    tail.id = OpId { run.id.counter + offset, run.id.actor };
    tail.length = run.length - offset;
    tail.visible = run.visible;
    if (m_kind == SequenceKind::Text) {
        // The offset counts elements, but the text is UTF-8, so it is converted to a byte position
        // before cutting.
        std::size_t at = utf8::byte_offset(run.text, offset);
        tail.text.assign(run.text, at);
        run.text.resize(at);
    }
    // Shortened before the insert below, which may reallocate the vector and leave `run` dangling.
    run.length = offset;
    m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(tail));
    return index + 1;
}

void Sequence::try_join(std::size_t index)
{
    if (m_kind != SequenceKind::Text || index + 1 >= m_runs.size())
        return;
    Run& run = m_runs[index];
    Run& next = m_runs[index + 1];
    // Ids must run on without a gap under one actor, as element ids are computed from the run's
    // first id. Equal visibility means m_visible needs no change.
    if (run.id.actor != next.id.actor || run.end() != next.id.counter || run.visible != next.visible)
        return;
    run.length += next.length;
    run.text += next.text;
    m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(index + 1));
}

} // namespace crdt
