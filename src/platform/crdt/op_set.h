#pragma once

// The current state of a document: every object and what it holds.
//
// Only what is visible is kept: an op superseded by another (through pred)
// leaves the state, since the history of changes is kept elsewhere. Objects
// stay, reachable or not, since later ops may still name them.
//
// An object made at a map key is named by its place: the map, the key and
// its type. Replicas that each create the container at one key before they
// meet (a first message in a channel, the first reaction on a message, the
// root maps of two fresh replicas) make one object, whose contents merge,
// instead of two objects of which only one stays visible. The first such op
// a replica applies makes the object; every later one at that place, from
// whichever replica and whether or not the key still shows the object,
// becomes another name (alias) of it. Objects made as list elements are
// always new.
//
// Every applied op records how to undo it, which serves both rollback of
// pending ops and refusal of a received change that turns out inconsistent
// midway.

#include "src/platform/base/result.h"
#include "src/platform/crdt/actor_table.h"
#include "src/platform/crdt/byte_io.h"
#include "src/platform/crdt/map_slots.h"
#include "src/platform/crdt/op.h"
#include "src/platform/crdt/pool.h"
#include "src/platform/crdt/sequence.h"

#include <array>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace crdt {

// Hands out revisions: one counter for the whole process, so that (object id,
// revision) never names two different states, even across documents.
std::uint64_t next_revision();

struct Object {
    static constexpr std::uint32_t no_parent = ~std::uint32_t(0);

    Object(OpId object_id, ObjType object_type, std::uint32_t parent_slot, std::uint64_t first_revision,
        std::uint32_t own_cluster, std::uint32_t children_cluster, Pool* pool)
        : id(object_id)
        , type(object_type)
        , cluster(own_cluster)
        , child_cluster(children_cluster)
        , parent(parent_slot)
        , revision(first_revision)
        , map(pool)
        , seq(object_type == ObjType::Text ? SequenceKind::Text : SequenceKind::List, pool)
    {
    }
    // A copy of `other` drawing from `pool`.
    Object(Object const& other, Pool* pool)
        : id(other.id)
        , type(other.type)
        , cluster(other.cluster)
        , child_cluster(other.child_cluster)
        , parent(other.parent)
        , revision(other.revision)
        , map(other.map, pool)
        , seq(other.seq, pool)
    {
    }

    OpId id;
    ObjType type;
    // The cluster this object's memory comes from, and the one its children
    // go to (see OpSet::create_object).
    std::uint32_t cluster;
    std::uint32_t child_cluster;
    // The slot of the object holding this one (objects never move), or
    // no_parent for the root.
    std::uint32_t parent;
    // Changes whenever this object or anything nested inside it changes.
    std::uint64_t revision;
    MapSlots map; // maps: key -> concurrent values, ascending, winner last
    Sequence seq; // lists and texts
};

struct UndoEntry {
    enum class Kind : std::uint8_t {
        MapSlot,    // restore `values` at `key`
        ListValues, // restore `values` of element range.first
        Inserted,   // remove the elements of `range`
        Hidden,     // show the elements of `range` again
        Created,    // remove object `obj`
        Aliased,    // forget the alias `obj`
        Departed,   // forget that map `obj` had an object of type `type` at `key`
    };
    Kind kind = Kind::MapSlot;
    OpId obj;
    std::string key;
    IdRange range;
    ValueSet values;
    ObjType type = ObjType::Map;
};
using UndoLog = std::vector<UndoEntry>;

// One change inside a list, as recorded for readers that keep something per
// element and want to know what changed without walking the list.
enum class ListChangeKind : std::uint8_t {
    Nested,   // the object of element `child` (or something inside it) changed
    Inserted, // element `child`, an object, was inserted
    Other,    // anything else: a removal, a value replaced, a scalar inserted
};
struct ListChange {
    std::uint64_t revision = 0;
    std::uint32_t list = 0;  // slot of the list
    std::uint32_t child = 0; // slot of the element's object (Nested, Inserted)
    ListChangeKind kind = ListChangeKind::Other;
};

class OpSet {
public:
    explicit OpSet(ActorTable const& actors);
    // A copy of `other` whose op ids refer to `actors` (a copy of its table).
    OpSet(OpSet const& other, ActorTable const& actors);
    ~OpSet();
    OpSet(OpSet const&) = delete;
    OpSet& operator=(OpSet const&) = delete;

    // `hint`: the slot the caller last saw the object in; checked, then used
    // instead of a search.
    Object const* object(OpId id, std::uint32_t hint = 0) const;
    // The keys the maps' entries refer to.
    KeyTable const& keys() const { return m_keys; }
    // The slot of the object created last.
    std::uint32_t newest_slot() const { return m_newest; }
    // The slot of object `id` (or of the object `id` is an alias of).
    std::optional<std::uint32_t> slot_of(OpId id) const { return find_slot(id); }
    // The object at a slot taken from a value or slot_of().
    Object const& at(std::uint32_t slot) const { return *m_objects[slot]; }

    // Applies `op` under the id `id`. Errors: NoSuchObject, WrongObjectType,
    // InvalidChange (unknown element, reused id). A failed op may have applied
    // part of itself: its undo entries are in `undo` like the others. Without
    // `undo` nothing is recorded (a caller that discards the whole state on
    // failure, like loading). The object the op targets and its ancestors
    // take `revision` (a value from next_revision(); the ops of one change
    // may share one).
    base::Result<void, Error> apply(Op const& op, OpId id, UndoLog* undo, std::uint64_t revision);
    // The whole state, for a State chunk: the objects slot for slot with the
    // layout of their clusters, the id index (aliases included, also those
    // no value shows any more) and the objects that left their keys, so
    // that ops applied after a load find exactly what they would after
    // replaying the history. Op ids name actor table index k by
    // `positions[k]` (every actor that made an op must have one).
    // `boundary` is called where the output may be cut into sections (after
    // each object, for one), which read_state then asks for one by one.
    void write_state(ByteWriter& out, std::span<std::uint32_t const> positions,
        std::function<void()> const& boundary) const;
    // Replaces a new document's state (only the root) with one that
    // write_state wrote, whose actor k is `actors[k]` here; every object
    // takes `revision`. False when anything is malformed or inconsistent:
    // the state is then unusable and the caller drops it.
    // `next_section` replaces `in` with a reader of the next section, false
    // when there is none; `total_bytes` is what all sections hold together.
    bool read_state(ByteReader& in, std::span<std::uint32_t const> actors, std::uint64_t revision,
        std::function<bool(ByteReader&)> const& next_section, std::uint64_t total_bytes);

    // Reverts the entries of `log`, newest first, and clears it. What it
    // touches takes a fresh revision: an undone state never gets its old
    // revision back, so caches keyed by revision stay honest.
    void undo(UndoLog& log);

    // The changes recorded inside the list at `slot` after revision `since`,
    // oldest first; nothing when the record no longer reaches back that far.
    std::optional<std::vector<ListChange>> list_changes(std::uint32_t slot, std::uint64_t since) const;

private:
    base::Result<void, Error> apply_map(Object& object, std::uint32_t slot, Op const& op, OpId id, UndoLog* undo);
    base::Result<void, Error> apply_list(Object& object, std::uint32_t slot, Op const& op, OpId id, UndoLog* undo);
    base::Result<void, Error> apply_text(Object& object, Op const& op, OpId id, UndoLog* undo);
    // Changes `values` by a Put, MakeObject, Delete or Increment op.
    // `holder`: the object whose slot or element `values` is, where a
    // MakeObject op's object goes; `existing`: for a MakeObject op, the slot
    // of the object it names instead of making one.
    void update_values(ValueSet& values, Op const& op, OpId id, Object const& holder,
        std::optional<std::uint32_t> existing = std::nullopt);
    bool create_object(OpId id, ObjType type, std::uint32_t parent, UndoLog* undo);
    // Makes `id` another name of the object at `slot`.
    void add_alias(OpId id, std::uint32_t slot, UndoLog* undo);
    void remove_alias(OpId id);
    // The object of type `type` made earlier at `key` of the map at `slot`,
    // if any; `values` are the key's current values (may be null).
    std::optional<std::uint32_t> place_object(std::uint32_t slot, std::string_view key, ObjType type,
        ValueSet const* values) const;
    // Remembers the objects among `values` that `op` supersedes, so that a
    // later op making an object at that key finds them.
    void note_departures(std::uint32_t slot, Object const& map, Op const& op, ValueSet const& values, UndoLog* undo);
    // The slot the next object of `cluster` will take.
    std::uint32_t free_slot(std::uint32_t cluster);
    // A new object in `cluster`'s pool, built from `args` and the pool.
    template <typename... Args>
    Object* make_object(std::uint32_t cluster, Args&&... args);
    // Keeps `object` at `slot`, taken from free_slot() of its cluster.
    void place(std::uint32_t slot, Object* object);
    void destroy_object(Object* object);
    // The slot of object `id`, or nothing.
    std::optional<std::uint32_t> find_slot(OpId id, std::uint32_t hint = 0) const;
    Object* find(OpId id);
    // Gives object `slot` and its ancestors `revision`.
    void touch(std::uint32_t slot, std::uint64_t revision);
    void remove_newest_object(OpId id);
    void record(std::uint64_t revision, std::uint32_t list, std::uint32_t child, ListChangeKind kind);

    struct IndexEntry {
        std::uint64_t counter = 0;
        std::uint32_t slot = 0;
    };
    void add_index_entry(std::uint32_t actor, IndexEntry entry);

    ActorTable const& m_actors;
    // Memory and slots of one cluster. A cluster takes slots a block at a
    // time, so that the slots of a channel's messages are as close together
    // as the messages themselves.
    struct Cluster {
        std::unique_ptr<Pool> pool;
        std::uint32_t next_slot = 0;
        std::uint32_t block_end = 0;
    };
    static constexpr std::uint32_t slot_block = 64;
    // Declared before the objects, which return memory to the pools.
    std::vector<Cluster> m_clusters;
    // Objects by slot (null where a cluster's block is not used yet); each
    // lives in its cluster's pool and never moves. Undo removes objects
    // newest first, so within a cluster removal is always of the last slot
    // taken.
    std::vector<Object*> m_objects;
    std::uint32_t m_newest = 0;
    // By actor: (counter, slot), ascending. An actor's ops arrive in counter
    // order, so this only ever appends in practice, and lookups are a binary
    // search in contiguous memory.
    std::vector<std::vector<IndexEntry>> m_index;
    KeyTable m_keys;
    // Objects no longer shown at the map key where they were made, by
    // (map slot, key index, type): whoever makes an object there again gets
    // that one back. Few: voice members who left, deleted channels' lists.
    struct Place {
        std::uint32_t map = 0;
        std::uint32_t key = 0;
        ObjType type = ObjType::Map;
        bool operator==(Place const&) const = default;
    };
    struct PlaceHash {
        std::size_t operator()(Place const& place) const noexcept
        {
            return static_cast<std::size_t>(
                ((std::uint64_t(place.map) << 32 | place.key) * 0x9E3779B97F4A7C15ull) ^ std::uint64_t(place.type));
        }
    };
    std::unordered_map<Place, std::uint32_t, PlaceHash> m_departed;
    // Objects found lately, by a hash of their id: ops and reads come back
    // to the same few objects (a record's keys one after another, the lists
    // new messages go into), which then need no search. A counter of 0 marks
    // an empty entry (the root never gets here).
    struct Recent {
        std::uint64_t counter = 0;
        std::uint32_t actor = 0;
        std::uint32_t slot = 0;
    };
    static constexpr std::size_t recent = 64;
    static std::size_t recent_index(OpId id)
    {
        return static_cast<std::size_t>(((id.counter ^ (std::uint64_t(id.actor) << 40)) * 0x9E3779B97F4A7C15ull) >> 58);
    }
    void remember(OpId id, std::uint32_t slot) const { m_recent[recent_index(id)] = { id.counter, id.actor, slot }; }
    mutable std::array<Recent, recent> m_recent {};
    // The revision new objects start with: that of the op creating them.
    std::uint64_t m_revision = 0;
    // The latest changes inside lists, a ring: every change after
    // m_record_floor is in it. A fixed size keeps it cheap while a whole
    // history loads; readers asking about older changes walk the list.
    static constexpr std::size_t record_size = 8192;
    std::vector<ListChange> m_record;
    std::size_t m_record_next = 0;
    std::uint64_t m_record_floor = 0;
};

template <typename... Args>
Object* OpSet::make_object(std::uint32_t cluster, Args&&... args)
{
    Pool* pool = m_clusters[cluster].pool.get();
    return new (pool->allocate(sizeof(Object))) Object(std::forward<Args>(args)..., pool);
}

} // namespace crdt
