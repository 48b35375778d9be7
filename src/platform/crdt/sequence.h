#pragma once

// The elements of a list or text in document order, kept as runs.
//
// Element k of a run has the id (run.id.counter + k, run.id.actor), and the run
// is all visible or all deleted. Typing and pasting insert consecutive ids one
// after another, so a typed word or a pasted paragraph is one run, not one
// entry per character. List elements carry values and are runs of one.
//
// Order follows the replicated-growable-array rule: a new element goes right
// after the element it was inserted after, past any elements with greater
// ids already there. Within a run ids ascend, so whole runs are skipped at once.

#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/op.h"
#include "src/platform/crdt/pool_allocator.h"
#include "src/platform/crdt/value_set.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crdt {

// Made by Sequence::make_run(), so that its text comes from the sequence's pool.
struct Run {
    explicit Run(PoolAllocator<char> allocator)
        : text(allocator)
    {
    }

    OpId id;
    std::uint64_t length = 1;
    bool visible = true;
    PoolString text; // text objects: the run's characters as UTF-8
    ValueSet values; // list objects

    std::uint64_t end() const { return id.counter + length; }
};

// A stretch of consecutive element ids of one actor.
struct IdRange {
    OpId first;
    std::uint64_t count = 0;
};

enum class SequenceKind : std::uint8_t {
    List,
    Text,
};

class Sequence {
public:
    struct Cursor {
        std::size_t run = 0;
        std::uint64_t offset = 0;
    };

    using Runs = std::vector<Run, PoolAllocator<Run>>;

    // Runs and their text come from `pool` (the general heap when null).
    Sequence(SequenceKind kind, Pool* pool)
        : m_runs(PoolAllocator<Run>(pool))
        , m_kind(kind)
    {
    }
    // A copy of `other` drawing from `pool`.
    Sequence(Sequence const& other, Pool* pool);
    Sequence(Sequence const&) = delete;
    Sequence& operator=(Sequence const&) = delete;

    // Visible elements.
    std::size_t size() const { return m_visible; }
    Runs const& runs() const { return m_runs; }
    // An empty run whose text draws from this sequence's pool.
    Run make_run() const;

    std::optional<Cursor> visible(std::size_t index) const;
    std::optional<Cursor> locate(OpId id) const;
    OpId id_at(Cursor cursor) const;
    // The visible elements [from, from + count) as id ranges, in order.
    std::vector<IdRange> visible_ranges(std::size_t from, std::size_t count) const;

    // Loading a saved state: runs arrive in order, each appended.
    void reserve(std::size_t count) { m_runs.reserve(count); }
    void append(Run run)
    {
        if (run.visible)
            m_visible += static_cast<std::uint32_t>(run.length);
        m_runs.push_back(std::move(run));
    }
    SequenceKind kind() const { return m_kind; }

    // Places `run` after `ref`, or at the head. False when `ref` is unknown.
    // The run's ids must be new: the document guarantees that by accepting
    // each actor's ops only in increasing counter order.
    bool insert(OpId ref, Run run, ActorTable const& actors);
    // Shows or hides the elements of `range`, adding the sub-ranges whose
    // visibility changed to `changed`. False when an element is unknown (the
    // ranges before it may have changed: the caller undoes them).
    bool set_visible(IdRange range, bool visible, std::vector<IdRange>& changed);
    // Removes the elements of `range` (the undo of an insert).
    void erase(IdRange range);
    // The values of list element `id`; visibility follows whether any remain.
    template <typename F>
    bool update_values(OpId id, F&& change)
    {
        auto cursor = locate(id);
        if (!cursor)
            return false;
        Run& run = m_runs[cursor->run];
        bool was_visible = run.visible;
        change(run.values);
        run.visible = !run.values.empty();
        m_visible += run.visible;
        m_visible -= was_visible;
        return true;
    }

private:
    // Splits run `index` so that a run starts at `offset`; returns that run's index.
    std::size_t split(std::size_t index, std::uint64_t offset);
    // Joins run `index` with the next one where they continue each other.
    void try_join(std::size_t index);

    Runs m_runs;
    // 32 bits keep an object within 112 bytes; no sequence gets near 2^32
    // elements, each of which costs an op or a byte of text.
    std::uint32_t m_visible = 0;
    SequenceKind m_kind;
};

} // namespace crdt
