// Writing and reading a whole OpSet (the State chunk of a full save).
//
// Layout, all numbers varints unless said otherwise (the output may be cut
// into sections after the keys, after each object and after each actor's
// index entries):
//   slot count, object count, newest slot
//   cluster count, then per cluster: next slot, block end
//   key count, then each key as a string
//   per object, in slot order: slot - previous slot - 1 (the first: its
//     slot), id (from the previous object's), type (u8), 0 for no parent
//     or 1 + its distance from the parent's slot, cluster, child cluster,
//     then a map's entries (count, then key index and values each) or a
//     sequence's runs (count, then id (from the previous run's, the first
//     from the object's), length, visible (u8) and a text's string or a
//     list element's values each)
//   id index: actor count, then per actor: entry count, then counter
//     increase and slot (from the previous entry's) per entry
//   departed objects: count, then map slot, key index, type (u8) and slot
// Values: count, then per value: id (from its holder's: the object's for a
// map, the element's for a list), form (u8: 0 scalar, 1 object, 2 alias of
// an object made earlier at its place), then a scalar's kind code (u8) with
// its string or number, or an object's type (u8) and slot (from the
// holder's).
// An id is its counter's distance from a nearby id's (zigzag) and its
// actor's position: ids made together are close, so most take two bytes.

#include "src/platform/crdt/op_set.h"

#include "src/platform/crdt/prefault.h"
#include "src/platform/crdt/utf8.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace crdt {

namespace {

constexpr std::uint64_t max_counter = std::uint64_t(1) << 62;

// Actor positions that keep a saved state independent of the order in which
// a document happened to meet its actors: a loaded document saves the same
// bytes as the one it was loaded from.
struct IdWriter {
    ByteWriter& out;
    std::span<std::uint32_t const> positions;

    // `id` as its distance from `near`.
    void operator()(OpId id, std::uint64_t near) const
    {
        out.zigzag(static_cast<std::int64_t>(id.counter - near));
        // The root's id (counter 0) names no actor.
        if (id.counter == 0) {
            out.varint(0);
            return;
        }
        if (positions[id.actor] == ~std::uint32_t(0))
            base::stop("crdt: the state holds an op of an actor without changes");
        out.varint(positions[id.actor]);
    }
};

std::int64_t distance(std::uint32_t slot, std::uint32_t from)
{
    return static_cast<std::int64_t>(slot) - static_cast<std::int64_t>(from);
}

void write_values(ByteWriter& out, IdWriter const& write_id, ValueSet const& values, std::uint64_t near_id,
    std::uint32_t holder_slot)
{
    out.varint(values.size());
    for (ValueOp const& value : values) {
        write_id(value.id, near_id);
        if (value.object) {
            out.u8(value.alias ? 2 : 1);
            out.u8(std::uint8_t(*value.object));
            out.zigzag(distance(value.slot, holder_slot));
            continue;
        }
        out.u8(0);
        out.u8(value.scalar.kind_code());
        if (value.scalar.holds_bytes())
            out.string(value.scalar.raw_bytes());
        else
            out.varint(value.scalar.raw_number());
    }
}

std::optional<ObjType> read_type(ByteReader& in)
{
    std::uint8_t type = in.u8();
    if (!in.ok() || type > std::uint8_t(ObjType::Text))
        return std::nullopt;
    return ObjType(type);
}

std::string_view read_view(ByteReader& in)
{
    std::uint64_t size = in.varint();
    if (!in.ok() || size > in.remaining()) {
        in.fail();
        return {};
    }
    auto bytes = in.raw(size);
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

} // namespace

void OpSet::write_state(ByteWriter& out, std::span<std::uint32_t const> positions,
    std::function<void()> const& boundary) const
{
    IdWriter const write_id { out, positions };
    std::size_t objects = 0;
    for (Object const* object : m_objects)
        objects += object != nullptr;
    out.varint(m_objects.size());
    out.varint(objects);
    out.varint(m_newest);
    out.varint(m_clusters.size());
    for (Cluster const& cluster : m_clusters) {
        out.varint(cluster.next_slot);
        out.varint(cluster.block_end);
    }
    std::uint32_t const key_count = m_keys.size();
    out.varint(key_count);
    for (std::uint32_t key = 0; key < key_count; ++key)
        out.string(m_keys.at(key));
    boundary();

    std::int64_t previous = -1;
    std::uint64_t previous_id = 0;
    for (std::size_t slot = 0; slot < m_objects.size(); ++slot) {
        Object const* object = m_objects[slot];
        if (!object)
            continue;
        auto const here = static_cast<std::uint32_t>(slot);
        out.varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(slot) - previous - 1));
        previous = static_cast<std::int64_t>(slot);
        write_id(object->id, previous_id);
        previous_id = object->id.counter;
        out.u8(std::uint8_t(object->type));
        if (object->parent == Object::no_parent)
            out.varint(0);
        else
            out.varint((static_cast<std::uint64_t>(distance(here, object->parent)) << 1
                           ^ static_cast<std::uint64_t>(distance(here, object->parent) >> 63))
                + 1);
        out.varint(object->cluster);
        out.varint(object->child_cluster);
        if (object->type == ObjType::Map) {
            out.varint(object->map.size());
            for (auto const& entry : object->map) {
                out.varint(entry.key);
                write_values(out, write_id, entry.values, object->id.counter, here);
            }
            boundary();
            continue;
        }
        out.varint(object->seq.runs().size());
        std::uint64_t near = object->id.counter;
        for (Run const& run : object->seq.runs()) {
            write_id(run.id, near);
            near = run.id.counter;
            out.varint(run.length);
            out.u8(run.visible ? 1 : 0);
            if (object->type == ObjType::Text)
                out.string(std::string_view(run.text.data(), run.text.size()));
            else
                write_values(out, write_id, run.values, run.id.counter, here);
        }
        boundary();
    }

    // By position, so in the same order whatever the table's order.
    std::vector<std::vector<IndexEntry> const*> by_position;
    for (std::size_t actor = 0; actor < m_index.size(); ++actor) {
        if (m_index[actor].empty())
            continue;
        if (positions[actor] >= by_position.size())
            by_position.resize(positions[actor] + 1, nullptr);
        by_position[positions[actor]] = &m_index[actor];
    }
    out.varint(by_position.size());
    for (auto const* entries : by_position) {
        if (!entries) {
            out.varint(0);
            continue;
        }
        out.varint(entries->size());
        std::uint64_t counter = 0;
        std::uint32_t slot = 0;
        for (IndexEntry const& entry : *entries) {
            out.varint(entry.counter - counter);
            counter = entry.counter;
            out.zigzag(distance(entry.slot, slot));
            slot = entry.slot;
        }
        boundary();
    }
    // Sorted: the map's own order depends on how it grew.
    std::vector<std::pair<Place, std::uint32_t>> departed(m_departed.begin(), m_departed.end());
    std::sort(departed.begin(), departed.end(), [](auto const& a, auto const& b) {
        return std::tie(a.first.map, a.first.key, a.first.type) < std::tie(b.first.map, b.first.key, b.first.type);
    });
    out.varint(departed.size());
    for (auto const& [place, slot] : departed) {
        out.varint(place.map);
        out.varint(place.key);
        out.u8(std::uint8_t(place.type));
        out.varint(slot);
    }
}

bool OpSet::read_state(ByteReader& in, std::span<std::uint32_t const> actors, std::uint64_t revision,
    std::function<bool(ByteReader&)> const& next_section, std::uint64_t total_bytes)
{
    // Where the writer may have cut a section.
    auto at_boundary = [&] { return !in.at_end() || next_section(in); };
    if (m_objects.size() != slot_block || m_clusters.size() != 1 || m_newest != 0 || !m_index.empty())
        base::stop("crdt: a state read into a document that has one");
    // A reference to the object at a slot (of a type, or of any): checked
    // at once when that slot has been read, else once every object is.
    struct Reference {
        std::uint32_t slot;
        std::optional<ObjType> type; // none: any type
    };
    std::vector<Reference> references;
    std::int64_t read_up_to = -1; // the slot of the last object read
    auto refer = [&](std::uint32_t slot, std::optional<ObjType> type) {
        if (static_cast<std::int64_t>(slot) > read_up_to) {
            references.push_back({ slot, type });
            return true;
        }
        Object const* object = m_objects[slot];
        return object && (!type || object->type == *type);
    };

    auto read_id = [&](OpId& id, std::uint64_t near) {
        std::int64_t step = in.zigzag();
        std::uint64_t actor = in.varint();
        if (!in.ok() || actor >= actors.size() || step <= -static_cast<std::int64_t>(max_counter)
            || step >= static_cast<std::int64_t>(max_counter))
            return false;
        std::int64_t counter = static_cast<std::int64_t>(near) + step;
        if (counter < 0 || counter >= static_cast<std::int64_t>(max_counter))
            return false;
        id.counter = static_cast<std::uint64_t>(counter);
        id.actor = id.counter == 0 ? 0 : actors[actor];
        return true;
    };
    // A slot given as its distance from `from`, checked against the slot count later.
    auto read_slot = [&](std::uint32_t from, std::uint32_t& slot) {
        std::int64_t step = in.zigzag();
        std::int64_t value = static_cast<std::int64_t>(from) + step;
        if (!in.ok() || step < -(std::int64_t(1) << 33) || step > (std::int64_t(1) << 33) || value < 0
            || value >= std::numeric_limits<std::uint32_t>::max())
            return false;
        slot = static_cast<std::uint32_t>(value);
        return true;
    };
    auto read_values = [&](ValueSet& values, bool allow_empty, std::uint64_t near_id, std::uint32_t holder) {
        std::uint64_t count = in.varint();
        if (!in.ok() || count > in.remaining() / 4 || (count == 0 && !allow_empty))
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            ValueOp value;
            if (!read_id(value.id, near_id) || value.id.counter == 0)
                return false;
            std::uint8_t form = in.u8();
            if (form == 1 || form == 2) {
                auto type = read_type(in);
                if (!type || !read_slot(holder, value.slot))
                    return false;
                value.object = *type;
                value.alias = form == 2;
                if (value.slot >= m_objects.size() || !refer(value.slot, *type))
                    return false;
            } else if (form == 0) {
                std::uint8_t kind = in.u8();
                std::uint64_t number = 0;
                std::string_view bytes;
                if (StoredScalar::kind_holds_bytes(kind))
                    bytes = read_view(in);
                else
                    number = in.varint();
                auto scalar = in.ok() ? StoredScalar::from_raw(kind, number, bytes) : std::nullopt;
                if (!scalar)
                    return false;
                value.scalar = std::move(*scalar);
            } else {
                return false;
            }
            values.push_back(std::move(value));
        }
        return true;
    };

    std::uint64_t slot_count = in.varint();
    std::uint64_t object_count = in.varint();
    std::uint64_t newest = in.varint();
    std::uint64_t cluster_count = in.varint();
    // Every object takes a few bytes; every cluster two or more, and holds
    // blocks only where it has objects.
    if (!in.ok() || object_count == 0 || object_count > total_bytes / 6 || cluster_count == 0
        || cluster_count > in.remaining() / 2 || slot_count > (object_count + cluster_count) * slot_block
        || newest >= slot_count)
        return false;

    // Out with the new document's root: the saved one takes its place.
    destroy_object(m_objects[0]);
    m_objects.reserve(slot_count);
    prefault(m_objects.data(), slot_count * sizeof(Object*));
    m_objects.assign(slot_count, nullptr);
    m_clusters.clear();
    m_clusters.reserve(cluster_count);
    for (std::uint64_t i = 0; i < cluster_count; ++i) {
        std::uint64_t next = in.varint();
        std::uint64_t end = in.varint();
        if (!in.ok() || next > end || end > slot_count)
            return false;
        m_clusters.push_back(
            { std::make_unique<Pool>(), static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(end) });
    }
    m_newest = static_cast<std::uint32_t>(newest);

    std::uint64_t key_count = in.varint();
    if (!in.ok() || key_count > in.remaining())
        return false;
    for (std::uint64_t i = 0; i < key_count; ++i) {
        std::string_view key = read_view(in);
        if (!in.ok() || m_keys.intern(key) != i)
            return false;
    }

    std::int64_t previous = -1;
    std::uint64_t previous_id = 0;
    for (std::uint64_t n = 0; n < object_count; ++n) {
        if (!at_boundary())
            return false;
        std::uint64_t gap = in.varint();
        if (!in.ok() || gap >= slot_count)
            return false;
        std::uint64_t slot = static_cast<std::uint64_t>(previous + 1) + gap;
        if (slot >= slot_count)
            return false;
        previous = static_cast<std::int64_t>(slot);
        auto const here = static_cast<std::uint32_t>(slot);
        OpId id;
        if (!read_id(id, previous_id))
            return false;
        previous_id = id.counter;
        auto type = read_type(in);
        std::uint64_t parent_code = in.varint();
        std::uint64_t cluster = in.varint();
        std::uint64_t child_cluster = in.varint();
        if (!type || !in.ok() || cluster >= cluster_count || child_cluster >= cluster_count)
            return false;
        std::uint32_t parent_slot = Object::no_parent;
        if (parent_code != 0) {
            std::uint64_t zig = parent_code - 1;
            std::int64_t back = static_cast<std::int64_t>(zig >> 1) ^ -static_cast<std::int64_t>(zig & 1);
            std::int64_t parent = static_cast<std::int64_t>(here) - back;
            if (parent < 0 || static_cast<std::uint64_t>(parent) >= slot_count)
                return false;
            parent_slot = static_cast<std::uint32_t>(parent);
        }
        // The root, and only the root, is at slot 0 with no parent.
        bool root = slot == 0;
        if (root != (parent_code == 0) || root != id.is_head() || (root && *type != ObjType::Map))
            return false;
        read_up_to = static_cast<std::int64_t>(slot) - 1;
        if (!root && !refer(parent_slot, std::nullopt))
            return false;
        Object* object = make_object(static_cast<std::uint32_t>(cluster), id, *type, parent_slot, revision,
            static_cast<std::uint32_t>(cluster), static_cast<std::uint32_t>(child_cluster));
        m_objects[slot] = object;
        read_up_to = static_cast<std::int64_t>(slot);

        std::uint64_t count = in.varint();
        if (!in.ok() || count > in.remaining() / 2)
            return false;
        if (*type == ObjType::Map) {
            object->map.reserve(count);
            std::optional<std::uint32_t> last_key;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t key = in.varint();
                if (!in.ok() || key >= key_count || (last_key && !(m_keys.at(*last_key) < m_keys.at(key))))
                    return false;
                last_key = static_cast<std::uint32_t>(key);
                ValueSet values;
                if (!read_values(values, false, id.counter, here))
                    return false;
                object->map.append(static_cast<std::uint32_t>(key), std::move(values));
            }
            continue;
        }
        object->seq.reserve(count);
        std::uint64_t near = id.counter;
        for (std::uint64_t i = 0; i < count; ++i) {
            Run run = object->seq.make_run();
            if (!read_id(run.id, near) || run.id.counter == 0)
                return false;
            near = run.id.counter;
            run.length = in.varint();
            std::uint8_t visible = in.u8();
            if (!in.ok() || run.length == 0 || run.length >= max_counter - run.id.counter || visible > 1)
                return false;
            run.visible = visible == 1;
            if (*type == ObjType::Text) {
                std::string_view text = read_view(in);
                if (!in.ok() || utf8::count_strict(text) != run.length)
                    return false;
                run.text.assign(text);
            } else {
                // A list element is a run of one, shown while it has values.
                if (run.length != 1 || !read_values(run.values, !run.visible, run.id.counter, here)
                    || run.values.empty() == run.visible)
                    return false;
            }
            object->seq.append(std::move(run));
        }
    }

    // Every object is read: references from here on are checked at once.
    read_up_to = static_cast<std::int64_t>(slot_count);
    if (!at_boundary())
        return false;
    std::uint64_t index_actors = in.varint();
    if (!in.ok() || index_actors > actors.size())
        return false;
    for (std::uint64_t a = 0; a < index_actors; ++a) {
        if (!at_boundary())
            return false;
        std::uint64_t count = in.varint();
        if (!in.ok() || count > in.remaining() / 2)
            return false;
        if (count == 0)
            continue;
        std::uint32_t actor = actors[a];
        if (actor >= m_index.size())
            m_index.resize(actor + 1);
        // Two saved actors with one id here would mix their entries.
        if (!m_index[actor].empty())
            return false;
        auto& entries = m_index[actor];
        entries.reserve(count);
        std::uint64_t counter = 0;
        std::uint32_t slot = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t step = in.varint();
            if (!in.ok() || step == 0 || step >= max_counter - counter || !read_slot(slot, slot) || slot >= slot_count)
                return false;
            counter += step;
            entries.push_back({ counter, slot });
            if (!refer(slot, std::nullopt))
                return false;
        }
    }

    if (!at_boundary())
        return false;
    std::uint64_t departed = in.varint();
    if (!in.ok() || departed > in.remaining() / 4)
        return false;
    for (std::uint64_t i = 0; i < departed; ++i) {
        std::uint64_t map = in.varint();
        std::uint64_t key = in.varint();
        auto type = read_type(in);
        std::uint64_t slot = in.varint();
        if (!type || !in.ok() || map >= slot_count || key >= key_count || slot >= slot_count)
            return false;
        Place place { static_cast<std::uint32_t>(map), static_cast<std::uint32_t>(key), *type };
        if (!m_departed.emplace(place, static_cast<std::uint32_t>(slot)).second)
            return false;
        if (!refer(place.map, ObjType::Map) || !refer(static_cast<std::uint32_t>(slot), *type))
            return false;
    }
    if (!in.ok() || !in.at_end())
        return false;

    for (Reference const& reference : references) {
        Object const* object = reference.slot < m_objects.size() ? m_objects[reference.slot] : nullptr;
        if (!object || (reference.type && object->type != *reference.type))
            return false;
    }
    // What a cluster hands out next must be free.
    for (Cluster const& cluster : m_clusters) {
        for (std::uint32_t slot = cluster.next_slot; slot < cluster.block_end; ++slot) {
            if (m_objects[slot])
                return false;
        }
    }
    for (std::size_t slot = 0; slot < m_objects.size(); ++slot) {
        if (m_objects[slot] && m_objects[slot]->cluster >= m_clusters.size())
            return false;
    }
    // (The newest slot may be empty: undoing an object's creation leaves it.)
    if (!m_objects[0])
        return false;
    m_recent = {};
    m_revision = revision;
    return true;
}

} // namespace crdt
