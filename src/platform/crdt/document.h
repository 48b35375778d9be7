#pragma once

// An op-based JSON CRDT document: maps, lists and text objects holding scalars
// and further objects, replicated by exchanging changes.
//
// Writing: every write call adds an op to the pending change; commit() seals the
// pending ops into one change {actor, seq, start op, time, message, deps} whose
// hash is the SHA-256 of its canonical encoding. Reads see pending ops.
// A commit with no pending ops makes no change.
//
// Merging: apply_changes() takes encoded changes from a peer in any order and
// with duplicates; a change whose deps are missing waits in a queue until they
// arrive. changes_since() lists what a peer lacks given its heads.
//
// Persisting: save() writes the whole history as one compact file;
// save_incremental() returns the changes since the last save/load as a chunk
// that can be appended to that file; load() reads either form, recovering a
// torn last chunk and passing over damaged chunks that good ones follow.
//
// Threads: a Document is not synchronised; use it from one thread at a time.

#include "src/platform/base/result.h"
#include "src/platform/crdt/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crdt {

class DocumentImpl;

struct LoadedDocument;

// What changed in a list's elements since a revision (Document::list_changes).
struct ListChanges {
    // Elements whose object, or something in it, changed. A change inside an
    // element removed earlier names it too: a reader that no longer has it
    // ignores it.
    std::vector<ObjId> changed;
    std::vector<ObjId> inserted; // elements inserted, each an object
};

// The metadata of one committed change.
struct ChangeInfo {
    ChangeHash hash {};
    ActorId actor {};
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0; // seconds since the Unix epoch
    std::string message;
    std::vector<ChangeHash> deps;
};

class Document {
public:
    // A new empty document with a random actor id.
    Document();
    explicit Document(ActorId actor);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(Document const&) = delete;
    Document& operator=(Document const&) = delete;

    // Reads saved bytes (a full save, optionally followed by appended
    // incremental chunks). The state a full save holds loads as it is; the
    // appended chunks replay. Never crashes on bad input. The loaded document
    // gets a fresh random actor id. A damaged chunk followed by a good one is
    // skipped (LoadedDocument::skipped); damage with no good chunk after it
    // is a torn tail. Fails only when no chunk at all loads, or when the file
    // starts with a chunk of a newer format.
    static base::Result<LoadedDocument, LoadError> load(std::span<std::uint8_t const> bytes);
    // The same, for bytes that stay valid and unchanged while `keep_alive`
    // lives (a mapped file): the document then refers to the compressed
    // history in them instead of copying it, and keeps `keep_alive`.
    static base::Result<LoadedDocument, LoadError> load(std::span<std::uint8_t const> bytes,
        std::shared_ptr<void const> keep_alive);

    // A copy with the same history and a new random actor id (pending ops are
    // committed first).
    Document fork();

    ActorId actor_id() const;
    void set_actor_id(ActorId actor);

    // ---- reading: never fails; a missing key, index or object reads as nothing

    std::optional<Value> get(ObjId obj, std::string_view key) const;
    std::optional<Value> get(ObjId obj, std::size_t index) const;
    // Every concurrent value of a map key, the winner (what get() returns) last.
    std::vector<Value> get_all(ObjId obj, std::string_view key) const;
    // The type of a live object, or nothing.
    std::optional<ObjType> object_type(ObjId obj) const;
    // Map keys in ascending byte order.
    std::vector<std::string> keys(ObjId obj) const;
    // Map entries in ascending key order.
    std::vector<std::pair<std::string, Value>> map_entries(ObjId obj) const;
    // List elements in order.
    std::vector<Value> list_items(ObjId obj) const;
    // False when no map of the document ever held `key`: a search for it
    // through the whole document can stop at once. (True does not mean one
    // holds it now.)
    bool may_have_key(std::string_view key) const;
    // Number of map keys, list elements or Unicode scalar values of a text.
    std::size_t length(ObjId obj) const;
    // A text object's content as UTF-8; empty for anything else.
    std::string text(ObjId obj) const;
    // A number that changes whenever the object or anything nested inside it
    // changes (a local write, a received change, a rollback). Values come
    // from one process-wide counter, so (object id, revision) never names two
    // different states, even across documents; a fork keeps the revisions of
    // what it copied. 0 for an object that does not exist.
    std::uint64_t revision(ObjId obj) const;
    // What happened to a list's elements after `since` (its revision() when
    // the caller last read it), each element once, in the order it first
    // changed: for a reader keeping something per element, so that one new
    // message or one reaction costs it one element, not a walk of the list.
    // Nothing when anything else happened there (a removal, a value
    // replaced, a scalar inserted, a rollback) or the document no longer
    // remembers back that far: then the list must be read again.
    std::optional<ListChanges> list_changes(ObjId list, std::uint64_t since) const;

    // ---- writing (adds to the pending change)

    base::Result<void, Error> put(ObjId map, std::string_view key, ScalarValue value);
    // A map key names one object per type, whoever makes it: replicas that
    // each make a list at one key share that list. So this returns the
    // object of `type` the key holds or once held, with what it holds, and
    // only makes a new, empty one when there was none.
    base::Result<ObjId, Error> put_object(ObjId map, std::string_view key, ObjType type);
    base::Result<void, Error> remove(ObjId map, std::string_view key);
    base::Result<void, Error> increment(ObjId map, std::string_view key, std::int64_t delta);

    base::Result<void, Error> put(ObjId list, std::size_t index, ScalarValue value);
    base::Result<ObjId, Error> put_object(ObjId list, std::size_t index, ObjType type);
    base::Result<void, Error> insert(ObjId list, std::size_t index, ScalarValue value);
    base::Result<ObjId, Error> insert_object(ObjId list, std::size_t index, ObjType type);
    base::Result<void, Error> remove(ObjId list, std::size_t index);
    base::Result<void, Error> increment(ObjId list, std::size_t index, std::int64_t delta);

    // Replaces `remove` Unicode scalar values at `pos` of a text with `insert`
    // (UTF-8). Invalid UTF-8 in `insert` is stored as U+FFFD.
    base::Result<void, Error> splice_text(ObjId text, std::size_t pos, std::size_t remove, std::string_view insert);

    // ---- changes

    bool has_pending() const;
    // Seals the pending ops into one change. `time` defaults to now (seconds).
    // Returns the new change's hash, or nothing when there was nothing pending.
    std::optional<ChangeHash> commit(std::string_view message = {}, std::optional<std::int64_t> time = {});
    // Drops the pending ops.
    void rollback();

    // The committed changes nothing depends on, sorted ascending.
    std::vector<ChangeHash> heads() const;
    // Encoded changes that a peer with `their_heads` lacks, in causal order.
    // Unknown hashes in `their_heads` are ignored (the peer is treated as
    // lacking everything not reachable from the known ones).
    std::vector<std::vector<std::uint8_t>> changes_since(std::span<ChangeHash const> their_heads) const;
    // Every committed change, encoded, in causal order.
    std::vector<std::vector<std::uint8_t>> all_changes() const;
    std::optional<ChangeInfo> change_info(ChangeHash const& hash) const;
    // Applies encoded changes (any order, duplicates allowed). Pending local
    // ops are committed first. Changes whose deps are missing are queued.
    base::Result<void, Error> apply_changes(std::span<std::vector<std::uint8_t> const> changes);
    // Applies every change of `other` this document lacks.
    base::Result<void, Error> merge(Document& other);
    // Number of received changes waiting for missing deps.
    std::size_t queued_changes() const;

    // ---- persistence

    // The whole history as one compact compressed file, with the state it
    // leads to (so that a load replays nothing) and the changes that wait
    // for missing deps (they load into the queue again). The history a
    // document was loaded from is written as it was read, not compressed
    // again. Commits pending ops.
    std::vector<std::uint8_t> save();
    // The changes committed since the last save(), save_incremental() or load(),
    // as a chunk to append to the saved file; empty when there are none.
    // Commits pending ops.
    std::vector<std::uint8_t> save_incremental();

private:
    std::unique_ptr<DocumentImpl> m_impl;
};

// A stretch of the input that load() passed over: one or more chunks in a row
// that were damaged, undecodable or whose changes did not apply.
struct SkippedRegion {
    std::size_t offset = 0;
    std::size_t size = 0;
    constexpr bool operator==(SkippedRegion const&) const = default;
};

struct LoadedDocument {
    Document document;
    // True when the bytes ended in an incomplete or damaged chunk, with no
    // good chunk after it, after at least one good one: what a write cut short
    // leaves. That chunk and anything after it were ignored.
    bool truncated_tail = false;
    // Where the ignored tail begins: the end of the last chunk that loaded
    // (the whole input when there is no such tail).
    std::size_t valid_bytes = 0;
    // Damage before valid_bytes, each region followed by a chunk that loaded.
    // A write cut short cannot leave these; the file was damaged afterwards.
    // Changes that depend on changes lost here wait in the queue of changes
    // with missing deps (see queued_changes()).
    std::vector<SkippedRegion> skipped;
    // Changes that loaded by replaying them: those appended after the last
    // full save, or every change when the file held no state that could be
    // used (a file of an earlier version, or one whose save was damaged).
    // A file that replays many changes is worth saving anew.
    std::size_t replayed_changes = 0;
    // The end of the full save whose state loaded; the chunks after it
    // replayed. 0 when no state could be used.
    std::size_t state_end = 0;
};

// Rewrites a text object to `new_content` with the smallest single splice
// (common prefix and suffix kept, counted in Unicode scalar values), so that
// concurrent edits by peers merge character-wise. Writes nothing when the
// content is already equal.
base::Result<void, Error> splice_text_diffed(Document& doc, ObjId text, std::string_view new_content);

} // namespace crdt
