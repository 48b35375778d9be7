#include "src/core/view_cache.h"

#include "src/document/access.h"
#include "src/document/readers.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace core {

namespace {

struct ObjIdHash {
    std::size_t operator()(crdt::ObjId id) const noexcept
    {
        return std::hash<std::uint64_t> {}(id.counter * 0x9e3779b97f4a7c15ULL ^ id.actor);
    }
};

void summarise(ChannelMessages& channel)
{
    channel.top_level = document::count_top_level(channel.messages);
    // A channel has thousands of messages but few people: collect them in a
    // hash set and sort only the distinct ids.
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string const& id) {
        if (seen.insert(id).second)
            channel.people.push_back(id);
    };
    for (auto const& message : channel.messages) {
        add(message.author);
        for (auto const& group : message.reactions)
            std::for_each(group.users.begin(), group.users.end(), add);
        for (auto const& mention : message.mentions)
            add(mention.user);
    }
    std::sort(channel.people.begin(), channel.people.end());
}

} // namespace

std::shared_ptr<ChannelMessages const> ViewCache::messages_of(crdt::Document const& doc, std::string const& channel)
{
    Entry& entry = m_channels[channel];
    entry.used = true;
    auto list = document::find_message_list(doc, channel);
    if (!list) {
        if (!entry.messages || entry.list) {
            entry = Entry {};
            entry.used = true;
            entry.messages = std::make_shared<ChannelMessages>();
        }
        return entry.messages;
    }
    if (!entry.messages || entry.list != *list || entry.revision != doc.revision(*list))
        rebuild(doc, channel, *list, entry);
    return entry.messages;
}

void ViewCache::rebuild(crdt::Document const& doc, std::string const& channel, crdt::ObjId list, Entry& entry)
{
    std::vector<MessageSlot> slots;
    for (auto const& item : doc.list_items(list)) {
        if (auto map = document::value_object(item, crdt::ObjType::Map))
            slots.push_back({ *map, doc.revision(*map) });
    }

    ChannelMessages* old = entry.messages.get();
    auto const& old_slots = entry.slots;
    // The front that did not change at all (everything, for an append)
    // keeps its records.
    std::size_t kept = 0;
    if (old) {
        while (kept < slots.size() && kept < old_slots.size() && slots[kept] == old_slots[kept])
            ++kept;
    }

    // When nothing but this cache holds the records they are updated in
    // place and later records are moved; otherwise the result is a copy.
    bool in_place = old && entry.messages.use_count() == 1;
    // After the front, untouched messages usually still keep their order (an
    // edit, a delete), so the old record is looked for right after the last
    // one found before falling back to a search by object.
    std::size_t hint = kept;
    std::vector<bool> taken(old_slots.size());
    std::unordered_map<crdt::ObjId, std::size_t, ObjIdHash> by_object;
    auto find_old = [&](crdt::ObjId map) -> std::optional<std::size_t> {
        if (!old)
            return std::nullopt;
        if (hint < old_slots.size() && old_slots[hint].map == map)
            return hint;
        if (by_object.empty()) {
            for (std::size_t i = kept; i < old_slots.size(); ++i)
                by_object.emplace(old_slots[i].map, i);
        }
        auto it = by_object.find(map);
        return it == by_object.end() ? std::nullopt : std::optional(it->second);
    };
    std::vector<document::Message> tail;
    tail.reserve(slots.size() - kept);
    for (std::size_t i = kept; i < slots.size(); ++i) {
        auto found = find_old(slots[i].map);
        // Only a damaged list could hold one object twice; the second
        // sighting reads it again rather than take a moved-from record.
        if (found && old_slots[*found].revision == slots[i].revision && !taken[*found]) {
            auto& record = old->messages[*found];
            if (in_place)
                tail.push_back(std::move(record));
            else
                tail.push_back(record);
            taken[*found] = true;
            hint = *found + 1;
        } else {
            tail.push_back(document::read_message(doc, slots[i].map, channel));
        }
    }

    std::shared_ptr<ChannelMessages> result;
    if (in_place) {
        result = std::move(entry.messages);
        auto& messages = result->messages;
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(kept), messages.end());
        result->people.clear();
    } else {
        result = std::make_shared<ChannelMessages>();
        result->messages.reserve(slots.size());
        if (old)
            result->messages.assign(old->messages.begin(), old->messages.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    result->messages.insert(
        result->messages.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    summarise(*result);

    entry.list = list;
    entry.revision = doc.revision(list);
    entry.messages = std::move(result);
    entry.slots = std::move(slots);
}

void ViewCache::end_refresh()
{
    std::erase_if(m_channels, [](auto const& pair) { return !pair.second.used; });
    for (auto& [channel, entry] : m_channels)
        entry.used = false;
}

} // namespace core
