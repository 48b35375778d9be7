#pragma once

// The committed changes of a document, in the order they were applied (which
// is a causal order), with their hashes, heads and per-actor progress.
//
// What every change needs at hand (hash, author, seq, ops, deps) is kept for
// each change; its bytes are needed only when a peer asks for it or a save
// writes it, so the bytes of changes read from a saved file stay in the
// compressed History chunks they came in (shared by forks, written out again
// as they are by the next save) and are decoded on demand. Changes added
// since are kept loose until a save compresses them into a chunk of their own.

#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace crdt {

struct StoredChange {
    ChangeHash hash {};
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::uint64_t op_count = 0;
    std::int64_t time = 0;
    std::string message;
    std::uint32_t actor = 0; // actor table index
    // The deps, as indices of earlier changes, in History::m_deps.
    std::uint32_t first_dep = 0;
    std::uint32_t dep_count = 0;
};

// The parts of a change the history keeps, as given to add().
struct ChangeMeta {
    ChangeHash hash {};
    std::uint32_t actor = 0;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::uint64_t op_count = 0;
    std::int64_t time = 0;
    std::string message;
};

class History {
public:
    History() = default;
    History(History const&) = default;
    History& operator=(History const&) = default;
    History(History&&) noexcept = default;
    History& operator=(History&&) noexcept = default;

    bool contains(ChangeHash const& hash) const { return index_of(hash).has_value(); }
    std::optional<std::size_t> index_of(ChangeHash const& hash) const;
    StoredChange const& at(std::size_t index) const;
    std::size_t size() const { return m_lazy + m_changes.size(); }
    std::vector<ChangeHash> deps(std::size_t index) const;
    // Ascending.
    std::vector<ChangeHash> const& heads() const { return m_heads; }

    std::uint64_t last_seq(std::uint32_t actor) const;
    std::uint64_t last_op(std::uint32_t actor) const;

    // Appends a change whose deps are all present, with its bytes.
    void add(ChangeMeta change, std::span<ChangeHash const> deps, std::vector<std::uint8_t> bytes);
    // Indices of the changes not reachable from `their_heads` (unknown hashes
    // ignored), ascending, so in causal order.
    std::vector<std::size_t> missing_from(std::span<ChangeHash const> their_heads) const;

    // The bytes of the changes at `indices` (ascending), decoding each
    // compressed chunk they lie in once. Nothing when a chunk that loaded
    // fine no longer decodes (memory damaged under us): the caller has no
    // bytes to give rather than wrong ones.
    std::optional<std::vector<std::vector<std::uint8_t>>> bytes_of(std::span<std::size_t const> indices) const;
    std::optional<std::vector<std::vector<std::uint8_t>>> bytes_from(std::size_t first) const;

    // ---- saving and loading

    // The whole history as History chunks, compressing the loose changes
    // first (afterwards they are kept compressed too). `actors` names the
    // actor indices.
    std::vector<std::span<std::uint8_t const>> seal(ActorTable const& actors);
    // Reads a History chunk onto the end of this history, which holds only
    // such chunks so far, interning authors into `actors` (which must
    // outlive this history). Only what heads, last_seq, last_op and size
    // need is taken now: the rest of the changes' metadata is read from
    // the chunk when first asked for (an index, a change's deps, a hash
    // lookup), which an open then does not pay for. False, with this
    // history as it was, when the chunk is malformed or a change does not
    // follow (a dep outside the chunk given by distance, a seq or op out of
    // order).
    // `scratch` is memory to reuse from one chunk to the next. With
    // `keep_alive`, the chunk's bytes stay valid while it lives and are
    // kept by reference, not copied.
    bool read_chunk(std::span<std::uint8_t const> chunk, ActorTable& actors, std::vector<std::uint8_t>& scratch,
        std::shared_ptr<void const> const& keep_alive);
    // The highest op counter any change used.
    std::uint64_t max_op() const;
    // The table a copy's chunk authors are interned into from now on (the
    // copy of the one it had).
    void set_actors(ActorTable* actors) { m_actors = actors; }

private:
    struct Segment;
    struct ActorProgress {
        std::uint64_t seq = 0;
        std::uint64_t op = 0;
    };

    // Adds the newest change to the hash index.
    // Reads the metadata the load left in the chunks (see read_chunk).
    void materialize() const;
    ChangeHash const& hash_at(std::size_t index) const;
    // Whether hash_at(index) answers without materialize().
    bool hash_at_hand(std::size_t index) const;
    void index_insert(std::uint32_t position);
    void place_in_index(std::uint32_t position) const;
    void rebuild_index() const;
    void add_meta(ChangeMeta change, std::span<std::uint32_t const> dep_indices);

    // The changes from index m_lazy on (all of them once m_lazy is 0).
    // These and the index are filled in by materialize() on first need, so
    // they change under const calls.
    mutable std::vector<StoredChange> m_changes;
    mutable std::vector<std::uint32_t> m_deps;
    // Open addressing by the hash's first bytes (hashes are uniform): change
    // index + 1, 0 for an empty place; a power of two, at most half full.
    mutable std::vector<std::uint32_t> m_table;
    // How many first changes have their metadata still in their chunks,
    // and, while any do, those of them that no change read so far names
    // as a dep (the heads the load found), so that new changes can.
    mutable std::size_t m_lazy = 0;
    mutable std::vector<std::pair<std::uint32_t, ChangeHash>> m_lazy_tips;
    ActorTable* m_actors = nullptr; // where the chunks' authors are interned
    std::vector<ChangeHash> m_heads;
    std::vector<ActorProgress> m_progress; // by actor table index
    // The compressed chunks of the first changes, in order, and the bytes of
    // the changes after them.
    std::vector<std::shared_ptr<Segment const>> m_segments;
    std::size_t m_sealed = 0; // changes in m_segments
    std::vector<std::vector<std::uint8_t>> m_loose;
};

} // namespace crdt
