#pragma once

// The state behind a Document: actors, objects, history, the pending change
// and the queue of received changes that wait for their deps.

#include "src/platform/base/result.h"
#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/change.h"
#include "src/platform/crdt/history.h"
#include "src/platform/crdt/op_set.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace crdt {

// Whether a received change that turns out inconsistent midway is undone
// (the document stays as before it), or left half-applied because the caller
// throws the whole document away in that case (loading).
enum class ChangeRollback : std::uint8_t {
    PerChange,
    None,
};

class DocumentImpl {
public:
    // `known` (optional) seeds the actor table so that object ids of the
    // document it came from stay valid here (fork).
    explicit DocumentImpl(ActorId actor, ActorTable const* known = nullptr);
    DocumentImpl(DocumentImpl const&) = delete;
    DocumentImpl& operator=(DocumentImpl const&) = delete;

    // A copy of the committed state and history under a new actor; object ids
    // of this document stay valid in the copy. Requires no pending ops.
    std::unique_ptr<DocumentImpl> fork(ActorId actor) const;

    ActorId actor_id() const { return m_actors.at(m_self); }
    void set_actor_id(ActorId actor);
    ActorTable const& actors() const { return m_actors; }
    OpSet const& state() const { return m_state; }
    History const& history() const { return m_history; }

    Object const* object(ObjId id) const { return m_state.object(OpId { id.counter, id.actor }, id.slot); }

    // Applies a local op and adds it to the pending change; returns its id.
    base::Result<OpId, Error> add_local(Op op);
    bool has_pending() const { return !m_pending.empty(); }
    std::optional<ChangeHash> commit(std::string_view message, std::int64_t time);
    void rollback();

    // Applies encoded changes (any order, duplicates allowed); queues those
    // whose deps are missing. InvalidChange when any was malformed or
    // inconsistent; the others are still applied.
    base::Result<void, Error> receive(std::span<std::vector<std::uint8_t> const> changes);
    base::Result<void, Error> receive_views(std::span<std::span<std::uint8_t const> const> changes,
        ChangeRollback rollback = ChangeRollback::PerChange);
    // The same for changes whose bytes are ours to keep (moved from).
    base::Result<void, Error> receive_owned(std::span<std::vector<std::uint8_t>> changes,
        ChangeRollback rollback = ChangeRollback::PerChange);
    std::size_t queued_changes() const { return m_queue.size(); }
    // The bytes of the queued changes, ordered by hash so that a save does
    // not depend on the queue's hashing.
    std::vector<std::span<std::uint8_t const>> queued() const;

    // Changes committed since the last save or load (history indices from
    // here on), and marking them saved.
    std::size_t saved() const { return m_saved; }
    void mark_saved() { m_saved = m_history.size(); }

    // A full save: the History chunks (the loaded ones as they were read,
    // the changes since compressed into new ones), the State chunk, and a
    // Changes chunk of the queued changes when there are any. Requires no
    // pending ops.
    std::vector<std::uint8_t> save();
    // Reads the History chunks at the start of `bytes` and the State chunk
    // after them into this new document, replaying nothing. The bytes used,
    // or nothing when `bytes` do not start that way or any of it is damaged
    // or does not fit; this document is then unusable.
    // With `keep_alive`, `bytes` stay valid while it lives (see Document::load).
    std::optional<std::size_t> load_base(std::span<std::uint8_t const> bytes,
        std::shared_ptr<void const> const& keep_alive);

private:
    struct Queued {
        DecodedChange change;
        std::vector<std::uint8_t> bytes;
    };

    DocumentImpl(DocumentImpl const& other, ActorId actor);
    bool deps_present(DecodedChange const& change) const;
    // Applies or queues one change; `owned`, when set, holds `bytes` and may
    // be moved from. False when the change was malformed or inconsistent.
    bool receive_one(std::span<std::uint8_t const> bytes, std::vector<std::uint8_t>* owned, ChangeRollback rollback);
    base::Result<void, Error> apply_decoded(DecodedChange change, std::vector<std::uint8_t> bytes,
        ChangeRollback rollback);
    // Applies queued changes that became ready after `hash` arrived.
    bool release_waiting(ChangeHash const& hash, ChangeRollback rollback);

    ActorTable m_actors;
    std::uint32_t m_self = 0;
    OpSet m_state;
    History m_history;
    std::uint64_t m_max_op = 0;

    std::vector<Op> m_pending;
    UndoLog m_pending_undo;
    std::uint64_t m_pending_start = 0;

    std::unordered_map<ChangeHash, Queued, ChangeHashHash> m_queue;
    std::unordered_map<ChangeHash, std::vector<ChangeHash>, ChangeHashHash> m_waiting; // missing dep -> queued changes

    std::size_t m_saved = 0;
    std::size_t m_last_state_bytes = 0; // of the last save, to size the next one
    UndoLog m_receive_undo;             // scratch, kept for its capacity
    Op m_scratch_op;                    // each received op is read into this one
};

} // namespace crdt
