#include "src/document/message_index.h"

#include "src/document/access.h"
#include "src/platform/base/string_hash.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace document {

namespace {

// Past this many kept ids everything is dropped and read again as needed:
// about 100 bytes each, so the bound is some hundreds of megabytes at worst
// for documents far larger than any workspace.
constexpr std::size_t max_kept_ids = 4'000'000;

struct IndexedMessage {
    crdt::ObjId map;
    std::uint64_t revision = 0;
    std::string id;
};

struct ListIndex {
    std::uint64_t revision = 0;
    std::vector<IndexedMessage> slots; // the list's message maps in order, unless `followed`
    // Set once the index followed changes without reading the list: `slots`
    // no longer tells where messages are, and the next full read starts over.
    bool followed = false;
    std::unordered_map<std::string, crdt::ObjId, base::StringHash, std::equal_to<>> first_by_id;
};

struct ListKey {
    crdt::Document const* doc;
    crdt::ObjId list;
    bool operator==(ListKey const&) const = default;
};

struct ListKeyHash {
    std::size_t operator()(ListKey const& key) const noexcept
    {
        auto mixed = reinterpret_cast<std::uintptr_t>(key.doc) ^ (key.list.counter * 0x9e3779b97f4a7c15ULL)
            ^ (std::uint64_t { key.list.actor } << 48);
        return std::hash<std::uint64_t> {}(mixed);
    }
};

struct Kept {
    std::mutex lock;
    // Keyed by document too, so that replicas in one process sharing object
    // ids do not evict each other; a document freed and another made at the
    // same address is caught by the revisions.
    std::unordered_map<ListKey, ListIndex, ListKeyHash> lists;
    std::size_t ids = 0;
};

Kept& kept()
{
    static Kept instance;
    return instance;
}

void rebuild(crdt::Document const& doc, crdt::ObjId list, std::uint64_t revision, ListIndex& index)
{
    if (index.followed) {
        index.slots.clear();
        index.first_by_id.clear();
        index.followed = false;
    }
    auto items = doc.list_items(list);
    auto& old = index.slots;
    std::vector<IndexedMessage> slots;
    slots.reserve(items.size());
    std::vector<bool> taken(old.size());
    // Untouched messages usually keep their order (appends, edits, deletes),
    // so each one is looked for right after the previous one first, and by
    // object only when that fails.
    std::size_t hint = 0;
    std::unordered_map<crdt::ObjId, std::size_t, crdt::ObjIdHash> by_object;
    std::size_t taken_count = 0;
    auto find_old = [&](crdt::ObjId map) -> std::optional<std::size_t> {
        if (hint < old.size() && old[hint].map == map)
            return hint;
        if (taken_count == old.size()) // past the end of an append
            return std::nullopt;
        if (by_object.empty()) {
            for (std::size_t i = 0; i < old.size(); ++i)
                by_object.emplace(old[i].map, i);
        }
        auto it = by_object.find(map);
        return it == by_object.end() ? std::nullopt : std::optional(it->second);
    };
    // Whether every kept message is still where it was with the id it had
    // (a reaction or an edit changes a message, not its id) and the list
    // only grew at its end: then only the new ids join.
    bool appended = items.size() >= old.size();
    for (auto const& item : items) {
        auto map = value_object(item, crdt::ObjType::Map);
        if (!map)
            continue;
        std::uint64_t map_revision = doc.revision(*map);
        auto found = find_old(*map);
        if (found && old[*found].revision == map_revision && !taken[*found]) {
            appended = appended && *found == slots.size();
            taken[*found] = true;
            ++taken_count;
            hint = *found + 1;
            slots.push_back({ *map, map_revision, std::move(old[*found].id) });
        } else {
            std::string id = get_str(doc, *map, "id");
            bool in_place = found && *found == slots.size() && !taken[*found] && old[*found].id == id;
            if (found && !taken[*found] && *found == slots.size()) {
                taken[*found] = true;
                ++taken_count;
                hint = *found + 1;
            }
            appended = appended && (in_place || (slots.size() >= old.size() && !found));
            slots.push_back({ *map, map_revision, std::move(id) });
        }
    }
    appended = appended && slots.size() >= old.size();
    std::size_t first_new = appended ? old.size() : 0;
    if (!appended)
        index.first_by_id.clear();
    for (std::size_t i = first_new; i < slots.size(); ++i)
        index.first_by_id.emplace(slots[i].id, slots[i].map);
    index.slots = std::move(slots);
    index.revision = revision;
}

// Brings the index up to the list's revision from the changes the document
// recorded since it was read, without reading the list: a new message is one
// id to add, a reaction or an edit one id to check. False when that cannot
// be done (a removal, an id that is new or taken, a change the document no
// longer remembers): then the list is read again.
bool follow(crdt::Document const& doc, crdt::ObjId list, std::uint64_t revision, ListIndex& index)
{
    if (index.revision == 0)
        return false;
    auto changes = doc.list_changes(list, index.revision);
    if (!changes)
        return false;
    index.followed = true;
    for (crdt::ObjId map : changes->changed) {
        if (doc.object_type(map) != crdt::ObjType::Map)
            continue;
        // The message must still be the first with its id; a peer may have
        // rewritten the id, or the map may be one removed earlier.
        auto known = index.first_by_id.find(get_str(doc, map, "id"));
        if (known == index.first_by_id.end() || known->second != map)
            return false;
    }
    for (crdt::ObjId map : changes->inserted) {
        if (doc.object_type(map) != crdt::ObjType::Map)
            continue;
        // Where an inserted message landed is unknown here, so a second
        // message with an id already kept could be the first one with it.
        if (!index.first_by_id.emplace(get_str(doc, map, "id"), map).second)
            return false;
    }
    index.revision = revision;
    return true;
}

} // namespace

std::optional<crdt::ObjId> find_message_in_list(crdt::Document const& doc, crdt::ObjId list, std::string_view id)
{
    std::uint64_t revision = doc.revision(list);
    if (revision == 0)
        return std::nullopt;
    Kept& all = kept();
    std::lock_guard guard(all.lock);
    ListIndex& index = all.lists[ListKey { &doc, list }];
    if (index.revision != revision) {
        std::size_t before = index.first_by_id.size();
        if (!follow(doc, list, revision, index))
            rebuild(doc, list, revision, index);
        all.ids = all.ids - before + index.first_by_id.size();
    }
    std::optional<crdt::ObjId> found;
    if (auto it = index.first_by_id.find(id); it != index.first_by_id.end())
        found = it->second;
    if (all.ids > max_kept_ids) {
        all.lists.clear();
        all.ids = 0;
    }
    return found;
}

} // namespace document
