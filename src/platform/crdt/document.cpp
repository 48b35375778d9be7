/*
 * Turns calls on a Document into lookups in, and ops for, the DocumentImpl it owns. A read
 * resolves an ObjId to an Object, then looks in its map or walks the runs of its sequence. A write
 * checks the object's type, gathers the ids of the values it supersedes, builds an Op and passes
 * it to add_local(), which updates the same state that reads use. fork(), merge() and both saves
 * commit pending ops first; changes_since(), all_changes() and heads() do not. Loading takes over
 * a saved state if it can, replays the remaining chunks, and starts again without a chunk whose
 * changes are refused.
 */
#include "src/platform/crdt/document.h"

#include "src/platform/crdt/document_impl.h"
#include "src/platform/crdt/file_format.h"
#include "src/platform/crdt/utf8.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <unordered_set>

namespace crdt {

namespace {

// Fills the id four bytes per draw, low byte first: a word of 0x11223344 becomes 44 33 22 11. The
// id's size must be a multiple of 4, or the inner loop would write past its end.
ActorId random_actor()
{
    std::random_device device;
    ActorId actor;
    for (std::size_t i = 0; i < actor.size(); i += 4) {
        std::uint32_t word = device();
        for (std::size_t k = 0; k < 4; ++k)
            actor[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return actor;
}

// Wall clock time, which can jump back when the system clock is set, so commit times do not prove
// which change came first; the deps do.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ops name their target by counter and actor, so the slot is dropped. The root's actor is forced
// to 0, which gives one OpId for the root whatever the actor field of the ObjId holds.
OpId op_id(ObjId id)
{
    return OpId { id.counter, id.is_root() ? 0 : id.actor };
}

Value read_value(OpSet const& state, ValueOp const& value)
{
    if (!value.object)
        return value.scalar.to_value();
    // An alias reads as the object it names, so that every read of a place
    // hands out one id.
    OpId id = value.alias ? state.at(value.slot).id : value.id;
    // The slot is the object's index in `state`. It travels in the id handed to the caller, next
    // to the counter and actor that identify the object.
    return ObjRef { ObjId { id.counter, id.actor, value.slot }, *value.object };
}

// Takes the concurrent values along with the winner. An op whose pred holds them all supersedes
// the whole conflict: for a key with two concurrent values, both ids are returned and a put leaves
// one value.
std::vector<OpId> ids_of(ValueSet const& values)
{
    std::vector<OpId> ids;
    ids.reserve(values.size());
    for (ValueOp const& value : values)
        ids.push_back(value.id);
    return ids;
}

bool is_counter(ValueOp const& value)
{
    return !value.object && value.scalar.is_counter();
}

// What an increment supersedes: the counters among the values.
std::vector<OpId> counter_ids(ValueSet const& values)
{
    std::vector<OpId> ids;
    for (ValueOp const& value : values) {
        // A string written concurrently with a counter is left out, so an increment names the
        // counter and leaves the string alone.
        if (is_counter(value))
            ids.push_back(value.id);
    }
    return ids;
}

// `offset` counts Unicode scalar values within the run and must lie inside it. In "aéb", offset 1
// covers bytes 1 to 3, as é takes two bytes.
std::string char_at(Run const& run, std::uint64_t offset)
{
    std::string_view text = run.text;
    std::size_t begin = utf8::byte_offset(text, offset);
    std::size_t end = utf8::byte_offset(text, offset + 1);
    return std::string(text.substr(begin, end - begin));
}

// Gives null for a missing object and for one that is not a map, so callers need a single test.
// Callers take back() of a slot they get without checking its size, so a slot in the map must hold
// at least one value.
ValueSet const* map_slot(DocumentImpl const& impl, Object const* object, std::string_view key)
{
    if (!object || object->type != ObjType::Map)
        return nullptr;
    return object->map.find(key, impl.state().keys());
}

} // namespace

Document::Document()
    : Document(random_actor())
{
}

Document::Document(ActorId actor)
    : m_impl(std::make_unique<DocumentImpl>(actor))
{
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// DocumentImpl. A moved-from Document has no impl and the methods do not test for that: it may
// only be destroyed or assigned to.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

ActorId Document::actor_id() const
{
    return m_impl->actor_id();
}

void Document::set_actor_id(ActorId actor)
{
    m_impl->set_actor_id(actor);
}

Document Document::fork()
{
    // Pending ops are not part of the history yet. Committing first puts them in a change that
    // both documents then share.
    commit();
    // The impl made here is replaced on the next line, so an all-zero actor will do and no random
    // id is drawn for it.
    Document copy(ActorId {});
    copy.m_impl = m_impl->fork(random_actor());
    return copy;
}

// ---- reading

std::optional<Value> Document::get(ObjId obj, std::string_view key) const
{
    auto const* slot = map_slot(*m_impl, m_impl->object(obj), key);
    if (!slot)
        return std::nullopt;
    // Concurrent values are stored with the winner last, so back() is the one to show.
    return read_value(m_impl->state(), slot->back());
}

std::optional<Value> Document::get(ObjId obj, std::size_t index) const
{
    Object const* object = m_impl->object(obj);
    if (!object || object->type == ObjType::Map)
        return std::nullopt;
    // Counts visible elements only, so `index` skips what was removed; past the end there is no
    // cursor.
    auto cursor = object->seq.visible(index);
    if (!cursor)
        return std::nullopt;
    Run const& run = object->seq.runs()[cursor->run];
    // A text run holds several characters, so the cursor's offset is needed to pick one. A list
    // run is a single element, and its last value is the winner.
    if (object->type == ObjType::Text)
        return Value(char_at(run, cursor->offset));
    return read_value(m_impl->state(), run.values.back());
}

std::vector<Value> Document::get_all(ObjId obj, std::string_view key) const
{
    std::vector<Value> values;
    if (auto const* slot = map_slot(*m_impl, m_impl->object(obj), key)) {
        for (ValueOp const& value : *slot)
            values.push_back(read_value(m_impl->state(), value));
    }
    return values;
}

std::optional<ObjType> Document::object_type(ObjId obj) const
{
    Object const* object = m_impl->object(obj);
    if (!object)
        return std::nullopt;
    return object->type;
}

std::vector<std::string> Document::keys(ObjId obj) const
{
    std::vector<std::string> keys;
    Object const* object = m_impl->object(obj);
    if (!object || object->type != ObjType::Map)
        return keys;
    keys.reserve(object->map.size());
    KeyTable const& table = m_impl->state().keys();
    // Entries hold an index into the shared key table, not the key itself. The order callers are
    // promised is the map's own iteration order; nothing is sorted here.
    for (auto const& entry : object->map)
        keys.emplace_back(table.at(entry.key));
    return keys;
}

std::vector<std::pair<std::string, Value>> Document::map_entries(ObjId obj) const
{
    std::vector<std::pair<std::string, Value>> entries;
    Object const* object = m_impl->object(obj);
    if (!object || object->type != ObjType::Map)
        return entries;
    entries.reserve(object->map.size());
    KeyTable const& table = m_impl->state().keys();
    // Pairs a key with its winning value; concurrent ones are left to get_all().
    for (auto const& entry : object->map)
        entries.emplace_back(std::string(table.at(entry.key)), read_value(m_impl->state(), entry.values.back()));
    return entries;
}

std::vector<Value> Document::list_items(ObjId obj) const
{
    std::vector<Value> items;
    Object const* object = m_impl->object(obj);
    if (!object || object->type == ObjType::Map)
        return items;
    items.reserve(object->seq.size());
    for (Run const& run : object->seq.runs()) {
        // Removed runs stay in the sequence, marked not visible, so a walk over runs() has to skip
        // them itself.
        if (!run.visible)
            continue;
        if (object->type == ObjType::List) {
            items.push_back(read_value(m_impl->state(), run.values.back()));
            continue;
        }
        // A text yields one string per character. `end` starts one byte on, so the loop moves
        // forward whatever the bytes are, then takes in continuation bytes: "aé", bytes 61 C3 A9,
        // splits into 0 to 1 and 1 to 3.
        for (std::size_t begin = 0; begin < run.text.size();) {
            std::size_t end = begin + 1;
            while (end < run.text.size() && utf8::is_continuation(run.text[end]))
                ++end;
            items.emplace_back(std::string(std::string_view(run.text).substr(begin, end - begin)));
            begin = end;
        }
    }
    return items;
}

bool Document::may_have_key(std::string_view key) const
{
    // Asks the key table shared by the document's maps, so no map is visited.
    return m_impl->state().keys().find(key).has_value();
}

std::size_t Document::length(ObjId obj) const
{
    Object const* object = m_impl->object(obj);
    if (!object)
        return 0;
    return object->type == ObjType::Map ? object->map.size() : object->seq.size();
}

std::string Document::text(ObjId obj) const
{
    std::string text;
    Object const* object = m_impl->object(obj);
    if (!object || object->type != ObjType::Text)
        return text;
    for (Run const& run : object->seq.runs()) {
        if (run.visible)
            text.append(run.text.data(), run.text.size());
    }
    return text;
}

std::uint64_t Document::revision(ObjId obj) const
{
    Object const* object = m_impl->object(obj);
    return object ? object->revision : 0;
}

std::optional<ListChanges> Document::list_changes(ObjId list, std::uint64_t since) const
{
    OpSet const& state = m_impl->state();
    // Goes through the op id to find the slot, as list_changes() below is asked by slot.
    auto slot = state.slot_of(op_id(list));
    if (!slot || state.at(*slot).type != ObjType::List)
        return std::nullopt;
    auto changes = state.list_changes(*slot, since);
    if (!changes)
        return std::nullopt;
    // Anything but inserts and changes inside elements (a removal, an undone
    // insert) leaves the element objects named here in doubt: checked first.
    for (ListChange const& change : *changes) {
        if (change.kind == ListChangeKind::Other)
            return std::nullopt;
    }
    ListChanges out;
    // A child is reported once, by its first change. With Inserted 7, a change in 7, then a change
    // in 4, `inserted` gets 7 and `changed` gets 4: a reader that fetches the new element 7 sees
    // its later change too.
    std::unordered_set<std::uint32_t> seen;
    auto id_at = [&](std::uint32_t child) {
        OpId id = state.at(child).id;
        return ObjId { id.counter, id.actor, child };
    };
    for (ListChange const& change : *changes) {
        if (!seen.insert(change.child).second)
            continue;
        (change.kind == ListChangeKind::Inserted ? out.inserted : out.changed).push_back(id_at(change.child));
    }
    return out;
}

// ---- writing

namespace {

// The check the writes begin with. It runs before an op is built, so a bad target adds nothing to
// the pending change.
base::Result<Object const*, Error> writable(DocumentImpl const& impl, ObjId obj, ObjType type)
{
    Object const* object = impl.object(obj);
    if (!object)
        return base::unexpected(Error::NoSuchObject);
    if (object->type != type)
        return base::unexpected(Error::WrongObjectType);
    return object;
}

// A null `slot` leaves pred empty: right for a key that holds nothing yet, and used by
// increment(), which fills pred itself.
Op map_op(OpAction action, ObjId map, std::string_view key, ValueSet const* slot)
{
    Op op;
    op.action = action;
    op.obj = op_id(map);
    op.key = std::string(key);
    if (slot)
        op.pred = ids_of(*slot);
    return op;
}

// The element at `index` of a list, for writes that replace or change it.
base::Result<Run const*, Error> list_element(DocumentImpl const& impl, ObjId list, std::size_t index)
{
    Object const* object = TRY(writable(impl, list, ObjType::List));
    auto cursor = object->seq.visible(index);
    if (!cursor)
        return base::unexpected(Error::IndexOutOfRange);
    // Points into the object's runs, which adding an op may change. Callers must copy what they
    // need into their op before add_local().
    return &object->seq.runs()[cursor->run];
}

// on_list says that the place is given by `elem` and not by `key`. pred takes the concurrent
// values too, so a put or delete built from this covers whatever the element holds now.
Op element_op(OpAction action, ObjId list, Run const& element)
{
    Op op;
    op.action = action;
    op.obj = op_id(list);
    op.on_list = true;
    op.elem = element.id;
    op.pred = ids_of(element.values);
    return op;
}

// The element to insert after for a new element at `index`.
base::Result<OpId, Error> insert_reference(Object const& object, std::size_t index)
{
    if (index > object.seq.size())
        return base::unexpected(Error::IndexOutOfRange);
    // A default OpId stands for the start of the list, where there is no element to follow.
    if (index == 0)
        return OpId {};
    // The range check above makes index - 1 a visible position, so the cursor can be used
    // untested. For index 2 in [a, b, c] this is the id of b, and the new element lands between b
    // and c.
    return object.seq.id_at(*object.seq.visible(index - 1));
}

// The object a MakeObject or InsertObject op just made, or named again.
ObjId made_object(DocumentImpl const& impl, OpId id)
{
    auto slot = impl.state().slot_of(id);
    // The op was accepted, so its id must lead to an object; if it does not, the state is
    // inconsistent and there is no id to return.
    if (!slot)
        base::stop("crdt: an object op left no object");
    // May differ from `id`: when the op named an object that was already there, the slot leads to
    // that one, and callers must get its own id.
    OpId object = impl.state().at(*slot).id;
    return ObjId { object.counter, object.actor, *slot };
}

} // namespace

base::Result<void, Error> Document::put(ObjId map, std::string_view key, ScalarValue value)
{
    Object const* object = TRY(writable(*m_impl, map, ObjType::Map));
    // The slot is looked up before the op is added, so pred names the values being replaced and
    // not the new one.
    Op op = map_op(OpAction::Put, map, key, map_slot(*m_impl, object, key));
    op.value = std::move(value);
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

base::Result<ObjId, Error> Document::put_object(ObjId map, std::string_view key, ObjType type)
{
    Object const* object = TRY(writable(*m_impl, map, ObjType::Map));
    Op op = map_op(OpAction::MakeObject, map, key, map_slot(*m_impl, object, key));
    op.object_type = type;
    return made_object(*m_impl, TRY(m_impl->add_local(std::move(op))));
}

base::Result<void, Error> Document::remove(ObjId map, std::string_view key)
{
    Object const* object = TRY(writable(*m_impl, map, ObjType::Map));
    auto const* slot = map_slot(*m_impl, object, key);
    // Removing an absent key succeeds without an op, so it cannot give rise to a change by itself.
    // The list form reports an index out of range instead.
    if (!slot)
        return {};
    TRY(m_impl->add_local(map_op(OpAction::Delete, map, key, slot)));
    return {};
}

base::Result<void, Error> Document::increment(ObjId map, std::string_view key, std::int64_t delta)
{
    Object const* object = TRY(writable(*m_impl, map, ObjType::Map));
    auto const* slot = map_slot(*m_impl, object, key);
    // The winner has to be a counter. A counter that lost to a concurrent string is refused, since
    // get() shows the string.
    if (!slot || !is_counter(slot->back()))
        return base::unexpected(Error::NotACounter);
    // Passes no slot, because map_op() would put values that are not counters into pred as well.
    Op op = map_op(OpAction::Increment, map, key, nullptr);
    op.pred = counter_ids(*slot);
    op.delta = delta;
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

base::Result<void, Error> Document::put(ObjId list, std::size_t index, ScalarValue value)
{
    Run const* element = TRY(list_element(*m_impl, list, index));
    Op op = element_op(OpAction::Put, list, *element);
    op.value = std::move(value);
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

base::Result<ObjId, Error> Document::put_object(ObjId list, std::size_t index, ObjType type)
{
    Run const* element = TRY(list_element(*m_impl, list, index));
    Op op = element_op(OpAction::MakeObject, list, *element);
    op.object_type = type;
    return made_object(*m_impl, TRY(m_impl->add_local(std::move(op))));
}

base::Result<void, Error> Document::insert(ObjId list, std::size_t index, ScalarValue value)
{
    Object const* object = TRY(writable(*m_impl, list, ObjType::List));
    Op op;
    op.action = OpAction::Insert;
    op.obj = op_id(list);
    op.on_list = true;
    // An insert supersedes nothing, so pred stays empty. The place is fixed by the id of the left
    // neighbour and not by the index, which would mean another place once other edits arrive.
    op.elem = TRY(insert_reference(*object, index));
    op.value = std::move(value);
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

base::Result<ObjId, Error> Document::insert_object(ObjId list, std::size_t index, ObjType type)
{
    Object const* object = TRY(writable(*m_impl, list, ObjType::List));
    Op op;
    op.action = OpAction::InsertObject;
    op.obj = op_id(list);
    op.on_list = true;
    op.elem = TRY(insert_reference(*object, index));
    op.object_type = type;
    return made_object(*m_impl, TRY(m_impl->add_local(std::move(op))));
}

base::Result<void, Error> Document::remove(ObjId list, std::size_t index)
{
    Run const* element = TRY(list_element(*m_impl, list, index));
    // Built from the run's current values, so the delete names the ones seen here, concurrent ones
    // included.
    TRY(m_impl->add_local(element_op(OpAction::Delete, list, *element)));
    return {};
}

base::Result<void, Error> Document::increment(ObjId list, std::size_t index, std::int64_t delta)
{
    Run const* element = TRY(list_element(*m_impl, list, index));
    if (!is_counter(element->values.back()))
        return base::unexpected(Error::NotACounter);
    Op op = element_op(OpAction::Increment, list, *element);
    // Replaces the pred that element_op() filled from every value, so that the increment names
    // counters alone.
    op.pred = counter_ids(element->values);
    op.delta = delta;
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

base::Result<void, Error> Document::splice_text(ObjId text, std::size_t pos, std::size_t remove,
    std::string_view insert)
{
    Object const* object = TRY(writable(*m_impl, text, ObjType::Text));
    std::size_t length = object->seq.size();
    // `pos` is tested first so that length - pos cannot wrap below zero; pos + remove could
    // overflow. With length 5, pos 3 and remove 3, 3 > 2 is refused, before any op has been added.
    if (pos > length || remove > length - pos)
        return base::unexpected(Error::IndexOutOfRange);
    // Neighbouring characters may have ids that do not follow on from each other, so one removal
    // can take several ops. Characters with counters 5, 6 and 9 from one actor give a range of two
    // starting at 5 and a range of one at 9.
    for (IdRange range : object->seq.visible_ranges(pos, remove)) {
        Op op;
        op.action = OpAction::DeleteText;
        op.obj = op_id(text);
        op.on_list = true;
        op.elem = range.first;
        op.count = range.count;
        TRY(m_impl->add_local(std::move(op)));
    }
    // A pure removal ends here, without an InsertText op that holds no text.
    if (insert.empty())
        return {};
    Op op;
    op.action = OpAction::InsertText;
    op.obj = op_id(text);
    op.on_list = true;
    // Looked up after the deletes were added. They touch nothing before `pos`, so the character at
    // pos - 1 is still the right one to insert after.
    op.elem = TRY(insert_reference(*object, pos));
    // Does two things: returns valid UTF-8 and sets op.count through the reference. Text stored
    // unsanitized would break the reads that split runs at character boundaries.
    op.text = utf8::sanitize(insert, op.count);
    TRY(m_impl->add_local(std::move(op)));
    return {};
}

// ---- changes

bool Document::has_pending() const
{
    return m_impl->has_pending();
}

std::optional<ChangeHash> Document::commit(std::string_view message, std::optional<std::int64_t> time)
{
    return m_impl->commit(message, time.value_or(now_seconds()));
}

void Document::rollback()
{
    m_impl->rollback();
}

std::vector<ChangeHash> Document::heads() const
{
    return m_impl->history().heads();
}

std::vector<std::vector<std::uint8_t>> Document::changes_since(std::span<ChangeHash const> their_heads) const
{
    History const& history = m_impl->history();
    // A shortcut for a peer that is level with this document. The comparison depends on order, and
    // heads() is sorted; the same hashes in another order just take the longer path below.
    if (std::equal(their_heads.begin(), their_heads.end(), history.heads().begin(), history.heads().end()))
        return {};
    // Bytes that cannot be produced read as an empty list here, while merge() reports the same
    // case as InvalidChange.
    return history.bytes_of(history.missing_from(their_heads)).value_or(std::vector<std::vector<std::uint8_t>> {});
}

std::vector<std::vector<std::uint8_t>> Document::all_changes() const
{
    return m_impl->history().bytes_from(0).value_or(std::vector<std::vector<std::uint8_t>> {});
}

std::optional<ChangeInfo> Document::change_info(ChangeHash const& hash) const
{
    History const& history = m_impl->history();
    auto index = history.index_of(hash);
    if (!index)
        return std::nullopt;
    StoredChange const& change = history.at(*index);
    // The stored change names its actor by an index that means something in this document alone,
    // so it is expanded to the full ActorId.
    return ChangeInfo { change.hash, m_impl->actors().at(change.actor), change.seq, change.start_op, change.time,
        change.message, history.deps(*index) };
}

base::Result<void, Error> Document::apply_changes(std::span<std::vector<std::uint8_t> const> changes)
{
    return m_impl->receive(changes);
}

base::Result<void, Error> Document::merge(Document& other)
{
    // Merging a document into itself is a no-op, and its pending ops stay pending.
    if (&other == this)
        return {};
    // Commits `other` too, so that its pending ops are in the history read below; this is why
    // `other` is not const.
    other.commit();
    commit();
    // Both histories are at hand, so what this one lacks is known exactly,
    // even where the two have diverged (changes_since would resend all
    // history behind heads it does not know).
    History const& mine = m_impl->history();
    History const& theirs = other.m_impl->history();
    std::vector<std::size_t> missing;
    // Histories are kept in causal order, so collecting indexes upwards puts a change after the
    // ones it depends on.
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (!mine.contains(theirs.at(i).hash))
            missing.push_back(i);
    }
    if (missing.empty())
        return {};
    auto bytes = theirs.bytes_of(missing);
    if (!bytes)
        return base::unexpected(Error::InvalidChange);
    return m_impl->receive_owned(*bytes);
}

std::size_t Document::queued_changes() const
{
    return m_impl->queued_changes();
}

// ---- persistence

namespace {

// What one pass of load_chunks() reports. load() must look at refused_chunk first, as the other
// fields then describe a pass that was abandoned, and at `error` next.
struct ChunkScan {
    bool truncated_tail = false;
    std::size_t valid_bytes = 0;
    std::vector<SkippedRegion> skipped;
    // Set when nothing loaded.
    std::optional<LoadError> error;
    // Set when a chunk's changes did not apply; the document is half-applied.
    std::optional<std::size_t> refused_chunk;
    std::size_t replayed = 0;
};

// Keeps the decoded contents so that the chunk is not decoded a second time. The offset counts
// from the start of the whole input.
struct FoundChunk {
    std::size_t offset = 0;
    ChunkContents contents;
};

// The first chunk after damage at `offset` that decodes. The damaged chunk's
// own size is tried first: damage inside a payload leaves the header's size
// right. Otherwise every later chunk magic is tried in turn, which also finds
// the way past a damaged header; a stray magic inside a payload does not
// decode.
std::optional<FoundChunk> next_chunk_after(std::span<std::uint8_t const> bytes, std::size_t offset,
    std::optional<std::size_t> claimed_size)
{
    // For damage at 100 with a claimed size of 40 in 200 bytes, 140 is tried first. A size that
    // reaches the end of the input leaves nothing to decode there.
    if (claimed_size && offset + *claimed_size < bytes.size()) {
        if (auto chunk = decode_chunk(bytes.subspan(offset + *claimed_size)))
            return FoundChunk { offset + *claimed_size, std::move(*chunk) };
    }
    // Starts one byte on, so that the damaged chunk's own magic is not found again. A result at or
    // past bytes.size() means there is none left.
    for (std::size_t at = find_chunk_magic(bytes, offset + 1); at < bytes.size();
         at = find_chunk_magic(bytes, at + 1)) {
        if (auto chunk = decode_chunk(bytes.subspan(at)))
            return FoundChunk { at, std::move(*chunk) };
    }
    return std::nullopt;
}

// Reads the chunks of `bytes` into `impl`, passing over damaged ones and
// those at the offsets in `refused`. A write cut short damages only the end
// of a file, so damage that a good chunk follows happened to the file later:
// the good chunks after it hold changes that exist nowhere else on this
// machine, and they load; those whose deps were lost wait in the queue for a
// peer to send the missing ones.
//
// `start` is where the chunks to read begin: after the full save whose state
// loaded without replaying anything, or 0.
ChunkScan load_chunks(DocumentImpl& impl, std::span<std::uint8_t const> bytes, std::span<std::size_t const> refused,
    std::size_t start)
{
    ChunkScan scan;
    constexpr std::size_t no_damage = std::numeric_limits<std::size_t>::max();
    std::size_t damage_start = no_damage;
    // A start above 0 means a full save's state is already in `impl`, so damage in what follows is
    // a torn tail and not a failed load.
    bool loaded_any = start > 0;
    LoadError first_error = LoadError::Corrupt;
    std::size_t offset = start;
    scan.valid_bytes = start;
    // The full save was the whole input. With start 0 this cannot happen, as load() turns away
    // empty input.
    if (offset == bytes.size())
        return scan;
    // From here on `chunk` is the result of decoding at `offset`. The two must move together, or a
    // good chunk would be judged by another one's place.
    auto chunk = decode_chunk(bytes.subspan(offset));
    // A file that starts with a chunk of a newer format is that format's to
    // read, not damage to repair.
    if (offset == 0 && !chunk && chunk.error() == LoadError::UnsupportedVersion) {
        scan.error = LoadError::UnsupportedVersion;
        return scan;
    }
    while (offset < bytes.size()) {
        // Offsets identify chunks from one pass to the next, since the bytes are the same each
        // time.
        bool was_refused = chunk && std::find(refused.begin(), refused.end(), offset) != refused.end();
        // A State chunk read here did not fit the history before it, which
        // replayed instead. After damage to that history it is of no use,
        // and counts as part of the damage: what loads is what good chunks
        // after it hold.
        bool orphan_state = chunk && chunk->kind == ChunkKind::State && damage_start != no_damage;
        if (chunk && !was_refused && !orphan_state) {
            if (!impl.receive_owned(chunk->changes, ChangeRollback::None)) {
                // `impl` is now half-applied, so the scan stops at once and load() discards the
                // document.
                scan.refused_chunk = offset;
                return scan;
            }
            // Counts the changes read from the chunk, including any that had to go into the queue.
            scan.replayed += chunk->changes.size();
            // A good chunk closes the damage before it: damage from 100 and a good chunk at 140
            // give the region {100, 40}. Had no good chunk followed, valid_bytes would have stayed
            // at 100 and the rest would be a torn tail.
            if (damage_start != no_damage) {
                scan.skipped.push_back(SkippedRegion { damage_start, offset - damage_start });
                damage_start = no_damage;
            }
            loaded_any = true;
            offset += chunk->size;
            scan.valid_bytes = offset;
            if (offset < bytes.size())
                chunk = decode_chunk(bytes.subspan(offset));
            continue;
        }
        // Set by the first bad chunk of a stretch only, so bad chunks in a row end up as one
        // region.
        if (damage_start == no_damage)
            damage_start = offset;
        // If nothing loads, the error reported is that of the file's first chunk; one that decoded
        // but was refused leaves it at Corrupt.
        if (offset == 0 && !chunk)
            first_error = chunk.error();
        // A chunk that decoded but is passed over has a known size; for a damaged one there is at
        // most what its header claims.
        auto claimed = chunk ? std::optional(chunk->size) : claimed_chunk_size(bytes.subspan(offset));
        auto next = next_chunk_after(bytes, offset, claimed);
        // Leaves damage_start set, which is what marks the tail as truncated below.
        if (!next)
            break;
        // The chunk found may itself be refused or an orphaned state. The next round then finds
        // damage_start already set and extends the same region.
        offset = next->offset;
        chunk = std::move(next->contents);
    }
    if (!loaded_any)
        scan.error = first_error;
    else
        scan.truncated_tail = damage_start != no_damage;
    return scan;
}

} // namespace

std::vector<std::uint8_t> Document::save()
{
    commit();
    auto bytes = m_impl->save();
    // From here on save_incremental() counts these changes as saved, so a caller that fails to
    // write the bytes out must call save() again.
    m_impl->mark_saved();
    return bytes;
}

std::vector<std::uint8_t> Document::save_incremental()
{
    commit();
    // saved() counts the changes from the start of the history that are already in a file. With 10
    // saved and 13 in the history, the chunk holds the three at indexes 10 to 12.
    if (m_impl->saved() >= m_impl->history().size())
        return {};
    auto unsaved = m_impl->history().bytes_from(m_impl->saved());
    // Returns before mark_saved(), so the same changes are tried again by the next call.
    if (!unsaved)
        return {};
    // The views refer to the buffers in `unsaved`, which has to stay alive until the chunk is
    // encoded.
    std::vector<std::span<std::uint8_t const>> views(unsaved->begin(), unsaved->end());
    auto bytes = encode_chunk(ChunkKind::Changes, views);
    m_impl->mark_saved();
    return bytes;
}

base::Result<LoadedDocument, LoadError> Document::load(std::span<std::uint8_t const> bytes)
{
    return load(bytes, nullptr);
}

base::Result<LoadedDocument, LoadError> Document::load(std::span<std::uint8_t const> bytes,
    std::shared_ptr<void const> keep_alive)
{
    if (bytes.empty())
        return base::unexpected(LoadError::Empty);
    // A full save's state loads as it is; only the chunks appended after it
    // replay. When the state cannot be used (a file of an earlier version,
    // damage in the save), everything replays, as the state is only a
    // faster way to what the history gives.
    bool try_state = true;
    // Changes are applied without per-change undo, for speed: when a chunk's
    // changes do not apply, the half-applied document is dropped and the
    // bytes are read again, passing over that chunk too.
    std::vector<std::size_t> refused;
    // A pass either returns or adds one more offset to `refused`. An offset listed there is not
    // applied again, so the passes are bounded by the number of chunks.
    for (;;) {
        LoadedDocument loaded { Document(), false, 0, {}, 0, 0 };
        std::size_t start = 0;
        if (try_state) {
            // On success this is the offset where the full save ends, and the scan goes on from
            // there. load_chunks() is then left with the appended chunks.
            if (auto used = loaded.document.m_impl->load_base(bytes, keep_alive)) {
                start = *used;
            } else {
                // What the failed attempt read is of no use: start afresh.
                try_state = false;
                loaded.document = Document();
            }
        }
        // Taken after the document may have been replaced above; a reference from before that
        // would point to a destroyed impl.
        DocumentImpl& impl = *loaded.document.m_impl;
        ChunkScan scan = load_chunks(impl, bytes, refused, start);
        if (scan.refused_chunk) {
            refused.push_back(*scan.refused_chunk);
            continue;
        }
        if (scan.error)
            return base::unexpected(*scan.error);
        loaded.truncated_tail = scan.truncated_tail;
        loaded.valid_bytes = scan.valid_bytes;
        loaded.skipped = std::move(scan.skipped);
        loaded.replayed_changes = scan.replayed;
        loaded.state_end = start;
        // What was just loaded is in the caller's file already, so save_incremental() begins with
        // the changes made after this.
        impl.mark_saved();
        return loaded;
    }
}

base::Result<void, Error> splice_text_diffed(Document& doc, ObjId text, std::string_view new_content)
{
    auto type = doc.object_type(text);
    if (!type)
        return base::unexpected(Error::NoSuchObject);
    if (*type != ObjType::Text)
        return base::unexpected(Error::WrongObjectType);
    std::size_t ignored;
    // Sanitized before comparing, because that is the form splice_text() stores. Raw input with
    // invalid bytes would differ from the stored text on every call.
    std::string const wanted = utf8::sanitize(new_content, ignored);
    std::string const current = doc.text(text);
    auto continuation = [](std::string const& s, std::size_t i) { return i < s.size() && utf8::is_continuation(s[i]); };
    std::size_t limit = std::min(current.size(), wanted.size());
    std::size_t prefix = 0;
    while (prefix < limit && current[prefix] == wanted[prefix])
        ++prefix;
    // The comparison is by byte and can stop inside a character: é (C3 A9) and è (C3 A8) share one
    // byte. Backing up to 0 makes the splice replace the whole character.
    while (prefix > 0 && (continuation(current, prefix) || continuation(wanted, prefix)))
        --prefix;
    std::size_t suffix = 0;
    // The bound keeps the suffix from overlapping the prefix. From "aa" to "aaa" the prefix is 2
    // and the suffix must be 0, which inserts one "a" at position 2.
    while (suffix < limit - prefix && current[current.size() - 1 - suffix] == wanted[wanted.size() - 1 - suffix])
        ++suffix;
    // Checking `current` is enough, as the suffix bytes are the same in both strings. é (C3 A9)
    // and ĩ (C4 A9) share their last byte, and the suffix drops back to 0.
    while (suffix > 0 && continuation(current, current.size() - suffix))
        --suffix;
    if (prefix + suffix == current.size() && prefix + suffix == wanted.size())
        return {};
    std::string_view old_view(current);
    // Byte offsets become character counts here. From "héllo" to "hélp" the common prefix is 4
    // bytes but 3 characters, so the splice removes 2 characters at position 3 and inserts "p".
    std::size_t pos = utf8::count(old_view.substr(0, prefix));
    std::size_t removed = utf8::count(old_view.substr(prefix, current.size() - suffix - prefix));
    return doc.splice_text(text, pos, removed,
        std::string_view(wanted).substr(prefix, wanted.size() - suffix - prefix));
}

} // namespace crdt
