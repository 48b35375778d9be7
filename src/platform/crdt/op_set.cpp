/*
 * Applies operations to a document's tree of maps, lists and texts, and takes them back from an
 * undo log. apply finds the target's slot, stamps it and its ancestors with the op's revision,
 * then hands over to the map, list or text routine, which logs what it changes. Objects sit in
 * numbered slots grouped into clusters, each cluster with its own pool, and values, parents and
 * the id index refer to them by slot. free_slot only names a slot and place takes it, so a value
 * can point at its object just before create_object makes it. A bounded record of list changes
 * answers what happened since a given revision.
 */
#include "src/platform/crdt/op_set.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace crdt {

// One counter serves every document in the process, so two states never draw the same revision.
// The first value given is 1, which leaves 0 below them all. Relaxed order is enough because only
// the number itself matters: no other data is published through it.
std::uint64_t next_revision()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

bool in_pred(Op const& op, OpId id)
{
    return std::find(op.pred.begin(), op.pred.end(), id) != op.pred.end();
}

// The actions that change the values already held at a map key or list element. Insertions and
// text ops fall outside, and the map and list routines refuse what is left over as the wrong type.
bool is_value_action(OpAction action)
{
    return action == OpAction::Put || action == OpAction::MakeObject || action == OpAction::Delete
        || action == OpAction::Increment;
}

} // namespace

OpSet::OpSet(ActorTable const& actors)
    : m_actors(actors)
    // Revisions read before this state existed (from a document that lived
    // where this one does now) are not answered from its record.
    , m_record_floor(next_revision())
{
    // Cluster 0 and then the root must come before anything else: the root has to land in slot 0,
    // because find_slot answers 0 for an id whose counter is 0.
    m_clusters.push_back({ std::make_unique<Pool>() });
    place(free_slot(0), make_object(0, OpId {}, ObjType::Map, Object::no_parent, next_revision(), 0u, 0u));
}

OpSet::OpSet(OpSet const& other, ActorTable const& actors)
    : m_actors(actors)
    , m_newest(other.m_newest)
    , m_index(other.m_index)
    , m_keys(other.m_keys)
    , m_departed(other.m_departed)
    // A copy records from here on: earlier changes are the original's.
    , m_record_floor(next_revision())
{
    // Copied slot for slot into pools of their own: the copy keeps the
    // original's clusters and layout.
    m_clusters.reserve(other.m_clusters.size());
    for (Cluster const& cluster : other.m_clusters)
        m_clusters.push_back({ std::make_unique<Pool>(), cluster.next_slot, cluster.block_end });
    // Sized before filling, with empty slots left null, so that the slot numbers held in the
    // copied index, in values and in parent links mean the same object in the copy.
    m_objects.resize(other.m_objects.size(), nullptr);
    for (std::size_t slot = 0; slot < other.m_objects.size(); ++slot) {
        if (Object const* object = other.m_objects[slot])
            m_objects[slot] = make_object(object->cluster, *object);
    }
}

// m_objects holds plain pointers into pool memory, so the destructors must be run by hand, and
// here, while the pools in m_clusters still exist.
OpSet::~OpSet()
{
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
        if (*it)
            destroy_object(*it);
    }
}

// `slot` must be the one free_slot just gave for the object's own cluster, since the cluster's
// next free slot becomes the one after it.
void OpSet::place(std::uint32_t slot, Object* object)
{
    m_objects[slot] = object;
    m_clusters[object->cluster].next_slot = slot + 1;
    m_newest = slot;
}

// Names the cluster's next slot without taking it: two calls with no place between them give the
// same answer. A cluster that has used up its block gets a new one at the end of m_objects, so
// blocks of different clusters may alternate. Growing moves only the pointers, and references to
// the objects themselves stay good.
std::uint32_t OpSet::free_slot(std::uint32_t cluster_index)
{
    Cluster& cluster = m_clusters[cluster_index];
    if (cluster.next_slot == cluster.block_end) {
        cluster.next_slot = static_cast<std::uint32_t>(m_objects.size());
        m_objects.resize(m_objects.size() + slot_block, nullptr);
        cluster.block_end = static_cast<std::uint32_t>(m_objects.size());
    }
    return cluster.next_slot;
}

void OpSet::destroy_object(Object* object)
{
    // Read before the destructor runs, as the object's cluster can't be read afterwards.
    Pool* pool = m_clusters[object->cluster].pool.get();
    object->~Object();
    pool->deallocate(object, sizeof(Object));
}

// Tries the cheap answers first: the root, the caller's hint, the recently used ids, and last a
// binary search in the actor's index. Nothing is returned for an id that names no object.
std::optional<std::uint32_t> OpSet::find_slot(OpId id, std::uint32_t hint) const
{
    if (id.is_head())
        return 0;
    // A hint is only a guess and counts only if the object there has this very id. An alias id
    // fails this test, since the object carries the id it was first made with, and is resolved
    // further down.
    if (hint < m_objects.size() && m_objects[hint] && m_objects[hint]->id == id)
        return hint;
    if (Recent const& recent = m_recent[recent_index(id)]; recent.counter == id.counter && recent.actor == id.actor)
        return recent.slot;
    if (id.actor >= m_index.size())
        return std::nullopt;
    auto const& entries = m_index[id.actor];
    // New objects take ids above every other of their actor: asking whether
    // one exists yet needs no search.
    if (entries.empty() || entries.back().counter < id.counter)
        return std::nullopt;
    auto it = std::lower_bound(entries.begin(), entries.end(), id.counter,
        [](IndexEntry const& entry, std::uint64_t counter) { return entry.counter < counter; });
    if (it == entries.end() || it->counter != id.counter)
        return std::nullopt;
    remember(id, it->slot);
    return it->slot;
}

Object* OpSet::find(OpId id)
{
    auto slot = find_slot(id);
    return slot ? m_objects[*slot] : nullptr;
}

// For an alias id this gives the object it stands for, whose own `id` differs from the one asked
// for.
Object const* OpSet::object(OpId id, std::uint32_t hint) const
{
    auto slot = find_slot(id, hint);
    return slot ? m_objects[*slot] : nullptr;
}

void OpSet::touch(std::uint32_t slot, std::uint64_t revision)
{
    // Every touch walks up to the root, so an ancestor that already has
    // `revision` has all of its own ancestors at it too (and the changes of
    // its lists are recorded).
    while (slot != Object::no_parent && m_objects[slot]->revision != revision) {
        Object& object = *m_objects[slot];
        object.revision = revision;
        // Only the step from a direct child to its list is recorded. With a text in slot 5, inside
        // a map in slot 3, inside a list in slot 1, touching 5 records child 3 for list 1;
        // touching 5 again at the same revision stops at once and adds nothing.
        if (object.parent != Object::no_parent && m_objects[object.parent]->type == ObjType::List)
            record(revision, object.parent, slot, ListChangeKind::Nested);
        slot = object.parent;
    }
}

// Appends until record_size entries are held, then overwrites the oldest, which m_record_next
// points at from then on.
void OpSet::record(std::uint64_t revision, std::uint32_t list, std::uint32_t child, ListChangeKind kind)
{
    if (m_record.size() < record_size) {
        m_record.push_back({ revision, list, child, kind });
        return;
    }
    ListChange& oldest = m_record[m_record_next];
    // Losing an entry of revision 7 raises the floor to 7. A reader asking since 6 is then
    // refused, while one asking since 7 still gets a full answer, as it needs only later
    // revisions.
    m_record_floor = std::max(m_record_floor, oldest.revision);
    oldest = { revision, list, child, kind };
    m_record_next = (m_record_next + 1) % record_size;
}

// Nothing means the record does not reach back to `since`, so the caller can't tell what changed;
// an empty vector means no change to this list was recorded. Changes come oldest first.
std::optional<std::vector<ListChange>> OpSet::list_changes(std::uint32_t slot, std::uint64_t since) const
{
    if (since < m_record_floor)
        return std::nullopt;
    std::vector<ListChange> found;
    // Newest first, back to `since`: revisions only grow.
    for (std::size_t n = 0; n < m_record.size(); ++n) {
        // Steps back from the newest entry, around the ring. With four entries and m_record_next
        // at 1, n = 0 gives 0, the newest, and n = 3 gives 1, the oldest. Adding the size before
        // subtracting keeps the unsigned sum from going below zero.
        std::size_t at = (m_record_next + m_record.size() - 1 - n) % m_record.size();
        ListChange const& change = m_record[at];
        if (change.revision <= since)
            break;
        if (change.list == slot)
            found.push_back(change);
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// An unknown target is refused before anything changes. A later error may leave the revision
// raised and part of the op done, with the log holding the entries pushed up to then.
base::Result<void, Error> OpSet::apply(Op const& op, OpId id, UndoLog* undo, std::uint64_t revision)
{
    auto slot = find_slot(op.obj);
    if (!slot)
        return base::unexpected(Error::NoSuchObject);
    Object& object = *m_objects[*slot];
    // Kept for record and create_object, which run deeper in the same op and must use the same
    // revision as touch.
    m_revision = revision;
    // Touched before the op runs: a failing op may have changed part of the
    // object already.
    touch(*slot, revision);
    if (!op.on_list) {
        if (object.type != ObjType::Map)
            return base::unexpected(Error::WrongObjectType);
        return apply_map(object, *slot, op, id, undo);
    }
    if (object.type == ObjType::List)
        return apply_list(object, *slot, op, id, undo);
    if (object.type == ObjType::Text)
        return apply_text(object, op, id, undo);
    return base::unexpected(Error::WrongObjectType);
}

// Carries out a value action on one key or element. `existing` is the slot of an object that a
// MakeObject should name again instead of getting a new one; only maps pass it.
void OpSet::update_values(ValueSet& values, Op const& op, OpId id, Object const& holder,
    std::optional<std::uint32_t> existing)
{
    if (op.action == OpAction::Increment) {
        for (ValueOp& value : values) {
            // Child objects are skipped even when pred names them. An increment adds no value of
            // its own and removes none, so the counters keep their ids.
            if (!value.object && in_pred(op, value.id))
                value.scalar.increment(op.delta);
        }
        return;
    }
    // Only what the op names in pred goes. Values it does not name are concurrent with it and stay
    // beside the new one.
    values.erase_if([&](ValueOp const& value) { return in_pred(op, value.id); });
    if (op.action == OpAction::Delete)
        return;
    ValueOp value { id, {}, {} };
    if (op.action == OpAction::MakeObject) {
        value.object = op.object_type;
        value.alias = existing.has_value();
        // The object does not exist yet. create_object asks for the same cluster's free slot soon
        // after and gets this same number, as long as no object is placed there in between.
        value.slot = existing ? *existing : free_slot(holder.child_cluster);
    } else
        value.scalar = StoredScalar(op.value);
    // Values stay ascending by id, whatever order their ops arrived in: with a and c present and a
    // < b < c, b goes in at index 1.
    auto pos = std::find_if(values.begin(), values.end(), [&](ValueOp const& v) { return m_actors.less(id, v.id); });
    values.insert(static_cast<std::size_t>(pos - values.begin()), std::move(value));
}

bool OpSet::create_object(OpId id, ObjType type, std::uint32_t parent, UndoLog* undo)
{
    if (find(id))
        return false;
    Object const& holder = *m_objects[parent];
    IndexEntry entry { id.counter, free_slot(holder.child_cluster) };
    add_index_entry(id.actor, entry);
    // Everything inside one list that is not itself inside a list shares
    // one cluster: a channel's messages with their texts and reactions sit
    // together, in list order, whatever order they arrived in. What lies
    // outside every list (the root, its maps, the lists themselves) shares
    // cluster 0.
    std::uint32_t cluster = holder.child_cluster;
    std::uint32_t child_cluster = cluster;
    // A list in cluster 0 stays there itself but opens a new cluster for its contents. If that is
    // cluster 3, a map inside the list gets 3 for itself and its children, and so does a list
    // nested in that map.
    if (cluster == 0 && type == ObjType::List) {
        child_cluster = static_cast<std::uint32_t>(m_clusters.size());
        m_clusters.push_back({ std::make_unique<Pool>() });
    }
    // Born with the current revision, which its parent already has from apply. touch relies on
    // this: a later op of the same revision on the new object stops at once, and the list gets no
    // Nested entry besides the Inserted one.
    place(entry.slot, make_object(cluster, id, type, parent, m_revision, cluster, child_cluster));
    // The ops that fill a new object come right after the one making it.
    remember(id, entry.slot);
    if (undo)
        undo->push_back({ UndoEntry::Kind::Created, id, {}, {}, {} });
    return true;
}

void OpSet::remove_newest_object(OpId id)
{
    auto& entries = m_index[id.actor];
    auto it = std::lower_bound(entries.begin(), entries.end(), id.counter,
        [](IndexEntry const& e, std::uint64_t counter) { return e.counter < counter; });
    Object* object = it != entries.end() && it->counter == id.counter ? m_objects[it->slot] : nullptr;
    if (!object || it->slot + 1 != m_clusters[object->cluster].next_slot)
        base::stop("crdt: undo removes an object that is not the newest");
    m_clusters[object->cluster].next_slot = it->slot;
    m_objects[it->slot] = nullptr;
    entries.erase(it);
    destroy_object(object);
    // find_slot trusts this cache without looking at the object, so a leftover entry would lead to
    // an emptied or reused slot.
    m_recent[recent_index(id)] = {};
}

// Keeps the actor's entries ascending by counter, which the binary searches need. Growing counters
// are simply appended; a lower one is inserted at its place. The callers check first that the id
// is not taken.
void OpSet::add_index_entry(std::uint32_t actor, IndexEntry entry)
{
    if (actor >= m_index.size())
        m_index.resize(actor + 1);
    auto& entries = m_index[actor];
    if (entries.empty() || entries.back().counter < entry.counter) {
        entries.push_back(entry);
        return;
    }
    auto it = std::lower_bound(entries.begin(), entries.end(), entry.counter,
        [](IndexEntry const& e, std::uint64_t counter) { return e.counter < counter; });
    entries.insert(it, entry);
}

// Makes a second id lead to an object that already exists, so that later ops naming either id
// reach the same one.
void OpSet::add_alias(OpId id, std::uint32_t slot, UndoLog* undo)
{
    add_index_entry(id.actor, { id.counter, slot });
    remember(id, slot);
    if (undo)
        undo->push_back({ UndoEntry::Kind::Aliased, id, {}, {}, {} });
}

// Only the id is forgotten; the object it led to stays.
void OpSet::remove_alias(OpId id)
{
    auto& entries = m_index[id.actor];
    auto it = std::lower_bound(entries.begin(), entries.end(), id.counter,
        [](IndexEntry const& e, std::uint64_t counter) { return e.counter < counter; });
    if (it == entries.end() || it->counter != id.counter)
        base::stop("crdt: undo forgets an alias that is not there");
    entries.erase(it);
    m_recent[recent_index(id)] = {};
}

// Finds the object that a MakeObject at this map key should share, first among the key's present
// values, then among objects superseded there earlier. The type is part of the place: after a text
// at a key is deleted, a new text there gets the old slot back, but a new list finds nothing.
std::optional<std::uint32_t> OpSet::place_object(std::uint32_t slot, std::string_view key, ObjType type,
    ValueSet const* values) const
{
    // Every object at a map key is the one of its place, so any object of
    // the type among the key's values is it.
    if (values) {
        for (ValueOp const& value : *values) {
            if (value.object == type)
                return value.slot;
        }
    }
    if (m_departed.empty())
        return std::nullopt;
    auto key_index = m_keys.find(key);
    if (!key_index)
        return std::nullopt;
    auto found = m_departed.find(Place { slot, *key_index, type });
    if (found == m_departed.end())
        return std::nullopt;
    return found->second;
}

// Remembers child objects the op is about to supersede, so that place_object can still find them.
// Must run before update_values erases their values.
void OpSet::note_departures(std::uint32_t slot, Object const& map, Op const& op, ValueSet const& values, UndoLog* undo)
{
    if (op.action == OpAction::Increment)
        return;
    for (ValueOp const& value : values) {
        if (!value.object || !in_pred(op, value.id))
            continue;
        Place place { slot, m_keys.intern(op.key), *value.object };
        // The first entry for a place stays. Only an op that really added one logs it, so its undo
        // never removes an entry an earlier op made.
        if (m_departed.emplace(place, value.slot).second && undo)
            undo->push_back({ UndoEntry::Kind::Departed, map.id, op.key, {}, {}, *value.object });
    }
}

base::Result<void, Error> OpSet::apply_map(Object& object, std::uint32_t slot, Op const& op, OpId id, UndoLog* undo)
{
    if (!is_value_action(op.action))
        return base::unexpected(Error::WrongObjectType);
    if (op.action == OpAction::MakeObject && find(id))
        return base::unexpected(Error::InvalidChange);
    bool adds = op.action == OpAction::Put || op.action == OpAction::MakeObject;
    ValueSet* values = object.map.find(op.key, m_keys);
    // Looked up before the op's pred takes anything away: an op making the
    // object anew over the old one still names the old one.
    std::optional<std::uint32_t> existing;
    if (op.action == OpAction::MakeObject)
        existing = place_object(slot, op.key, op.object_type, values);
    if (!values) {
        // Deleting or incrementing an absent key succeeds and changes no values, so there is
        // nothing to log.
        if (!adds)
            return {};
        values = &object.map.slot(op.key, m_keys);
        // Empty saved values tell undo that the key was not there and is to be erased.
        if (undo)
            undo->push_back({ UndoEntry::Kind::MapSlot, op.obj, op.key, {}, {} });
    } else {
        if (undo)
            undo->push_back({ UndoEntry::Kind::MapSlot, op.obj, op.key, {}, *values });
        note_departures(slot, object, op, *values, undo);
    }
    update_values(*values, op, id, object, existing);
    // A key whose last value is gone is dropped, so an entry left in the map has at least one
    // value.
    if (values->empty())
        object.map.erase(op.key, m_keys);
    if (op.action == OpAction::MakeObject) {
        if (existing)
            add_alias(id, *existing, undo);
        else
            create_object(id, op.object_type, slot, undo);
    }
    return {};
}

base::Result<void, Error> OpSet::apply_list(Object& object, std::uint32_t slot, Op const& op, OpId id, UndoLog* undo)
{
    Sequence& seq = object.seq;
    if (op.action == OpAction::Insert || op.action == OpAction::InsertObject) {
        bool makes = op.action == OpAction::InsertObject;
        if (makes && find(id))
            return base::unexpected(Error::InvalidChange);
        Run run = seq.make_run();
        run.id = id;
        ValueOp value { id, {}, {} };
        std::uint32_t value_slot = 0;
        if (makes) {
            value.object = op.object_type;
            value.slot = value_slot = free_slot(object.child_cluster);
        } else
            value.scalar = StoredScalar(op.value);
        run.values.push_back(std::move(value));
        if (!seq.insert(op.elem, std::move(run), m_actors))
            return base::unexpected(Error::InvalidChange);
        if (makes)
            record(m_revision, slot, value_slot, ListChangeKind::Inserted);
        else
            record(m_revision, slot, 0, ListChangeKind::Other);
        // Logged before create_object logs the child, so that undo, going backwards, removes the
        // child first and its element after.
        if (undo)
            undo->push_back({ UndoEntry::Kind::Inserted, op.obj, {}, { id, 1 }, {} });
        if (makes)
            create_object(id, op.object_type, slot, undo);
        return {};
    }
    if (!is_value_action(op.action))
        return base::unexpected(Error::WrongObjectType);
    if (op.action == OpAction::MakeObject && find(id))
        return base::unexpected(Error::InvalidChange);
    // Recorded before the element is looked up, so a failing op may leave an entry for a list
    // whose values did not change. Readers then only look once more than needed.
    record(m_revision, slot, 0, ListChangeKind::Other);
    auto cursor = seq.locate(op.elem);
    if (!cursor)
        return base::unexpected(Error::InvalidChange);
    // The old values are copied whole before the update, as undo puts them back in one piece.
    if (undo)
        undo->push_back({ UndoEntry::Kind::ListValues, op.obj, {}, { op.elem, 1 }, seq.runs()[cursor->run].values });
    seq.update_values(op.elem, [&](ValueSet& values) { update_values(values, op, id, object); });
    if (op.action == OpAction::MakeObject)
        create_object(id, op.object_type, slot, undo);
    return {};
}

// One op adds a whole run of characters, with ids counting up from `id`. Nothing is recorded here:
// a text lying in a list was already reported by touch.
base::Result<void, Error> OpSet::apply_text(Object& object, Op const& op, OpId id, UndoLog* undo)
{
    Sequence& seq = object.seq;
    if (op.action == OpAction::InsertText) {
        Run run = seq.make_run();
        run.id = id;
        run.length = op.count;
        run.text.assign(op.text);
        if (!seq.insert(op.elem, std::move(run), m_actors))
            return base::unexpected(Error::InvalidChange);
        if (undo)
            undo->push_back({ UndoEntry::Kind::Inserted, op.obj, {}, { id, op.count }, {} });
        return {};
    }
    if (op.action != OpAction::DeleteText)
        return base::unexpected(Error::WrongObjectType);
    std::vector<IdRange> hidden;
    bool known = seq.set_visible({ op.elem, op.count }, false, hidden);
    // Logged before the result is checked, so that a delete that hid some characters and then
    // failed can be taken back. The ranges come from set_visible, not from the op.
    for (IdRange range : hidden) {
        if (undo)
            undo->push_back({ UndoEntry::Kind::Hidden, op.obj, {}, range, {} });
    }
    if (!known)
        return base::unexpected(Error::InvalidChange);
    return {};
}

void OpSet::undo(UndoLog& log)
{
    std::vector<IdRange> scratch;
    // Going back is a change too: a fresh revision lets readers who saw the undone state notice
    // it. An empty log touches nothing and uses up no revision.
    std::uint64_t const revision = log.empty() ? 0 : next_revision();
    // Newest first, because a step may depend on later ones being gone already, and an entry's
    // object may be named by an alias that an older entry still has to remove.
    for (auto entry = log.rbegin(); entry != log.rend(); ++entry) {
        // For these two kinds `obj` is the made id itself, not the object that holds it, so they
        // are handled before the holder is looked up and touched.
        if (entry->kind == UndoEntry::Kind::Created) {
            remove_newest_object(entry->obj);
            continue;
        }
        if (entry->kind == UndoEntry::Kind::Aliased) {
            remove_alias(entry->obj);
            continue;
        }
        auto slot = find_slot(entry->obj);
        if (!slot)
            base::stop("crdt: undo of an op on a missing object");
        touch(*slot, revision);
        Object& object = *m_objects[*slot];
        if (object.type == ObjType::List)
            record(revision, *slot, 0, ListChangeKind::Other);
        switch (entry->kind) {
        case UndoEntry::Kind::MapSlot:
            if (entry->values.empty())
                object.map.erase(entry->key, m_keys);
            else
                object.map.slot(entry->key, m_keys) = std::move(entry->values);
            break;
        case UndoEntry::Kind::ListValues:
            object.seq.update_values(entry->range.first, [&](ValueSet& values) { values = std::move(entry->values); });
            break;
        case UndoEntry::Kind::Inserted:
            object.seq.erase(entry->range);
            break;
        case UndoEntry::Kind::Hidden:
            object.seq.set_visible(entry->range, true, scratch);
            break;
        case UndoEntry::Kind::Departed:
            m_departed.erase(Place { *slot, m_keys.intern(entry->key), entry->type });
            break;
        // Already handled above; listed so that the switch names these kinds too.
        case UndoEntry::Kind::Created:
        case UndoEntry::Kind::Aliased:
            break;
        }
    }
    // The saved values have been moved out, so the entries can't be used a second time.
    log.clear();
}

} // namespace crdt
