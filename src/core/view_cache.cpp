#include "src/core/view_cache.h"

#include "src/document/access.h"
#include "src/document/readers.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace core {

namespace {

// Every person a message names: its author, its reactors, its mentions.
template <typename F>
void for_each_person(document::Message const& message, F&& visit)
{
    visit(message.author);
    for (auto const& group : message.reactions)
        std::for_each(group.users.begin(), group.users.end(), visit);
    for (auto const& mention : message.mentions)
        visit(mention.user);
}

// The channel's people, ascending: a channel has thousands of messages but
// few people, so the ids are counted in a hash map and only the distinct
// ones sorted.
void list_people(std::unordered_map<std::string, std::uint32_t> const& counts, ChannelMessages& channel)
{
    channel.people.clear();
    channel.people.reserve(counts.size());
    for (auto const& [id, count] : counts)
        channel.people.push_back(id);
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
    std::uint64_t revision = doc.revision(*list);
    if (entry.messages && entry.list == *list && entry.revision == revision)
        return entry.messages;
    if (!entry.messages || entry.list != *list || !follow(doc, channel, *list, entry))
        rebuild(doc, channel, *list, entry);
    return entry.messages;
}

bool ViewCache::follow(crdt::Document const& doc, std::string const& channel, crdt::ObjId list, Entry& entry)
{
    auto changes = doc.list_changes(list, entry.revision);
    if (!changes)
        return false;
    // New messages must be the list's new end, in order: anything else
    // moves records around, which a rebuild does.
    std::size_t length = doc.length(list);
    if (entry.length + changes->inserted.size() != length)
        return false;
    for (std::size_t i = 0; i < changes->inserted.size(); ++i) {
        auto value = doc.get(list, entry.length + i);
        auto map = value ? document::value_object(*value, crdt::ObjType::Map) : std::nullopt;
        if (!map || *map != changes->inserted[i])
            return false;
    }
    if (!changes->changed.empty() && entry.position.empty()) {
        entry.position.reserve(entry.slots.size());
        for (std::size_t i = 0; i < entry.slots.size(); ++i)
            entry.position.emplace(entry.slots[i].map, static_cast<std::uint32_t>(i));
    }

    // Records are changed in place when nothing but this cache holds them.
    std::shared_ptr<ChannelMessages> result = entry.messages.use_count() == 1
        ? std::move(entry.messages)
        : std::make_shared<ChannelMessages>(*entry.messages);
    bool people_changed = false;
    auto forget = [&](document::Message const& message) {
        result->top_level -= message.parent ? 0 : 1;
        for_each_person(message, [&](std::string const& id) {
            auto it = entry.people.find(id);
            if (it != entry.people.end() && --it->second == 0) {
                entry.people.erase(it);
                people_changed = true;
            }
        });
    };
    auto count = [&](document::Message const& message) {
        result->top_level += message.parent ? 0 : 1;
        for_each_person(message, [&](std::string const& id) { people_changed |= entry.people[id]++ == 0; });
    };
    for (crdt::ObjId map : changes->changed) {
        // An element removed before the list was last read may still change
        // inside; it is no longer shown.
        auto at = entry.position.find(map);
        if (at == entry.position.end())
            continue;
        auto& record = result->messages[at->second];
        forget(record);
        record = document::read_message(doc, map, channel);
        count(record);
        entry.slots[at->second].revision = doc.revision(map);
        result->revisions[at->second] = entry.slots[at->second].revision;
    }
    for (crdt::ObjId map : changes->inserted) {
        if (!entry.position.empty())
            entry.position.emplace(map, static_cast<std::uint32_t>(entry.slots.size()));
        entry.slots.push_back({ map, doc.revision(map) });
        result->revisions.push_back(entry.slots.back().revision);
        result->messages.push_back(document::read_message(doc, map, channel));
        count(result->messages.back());
    }
    if (people_changed)
        list_people(entry.people, *result);
    entry.messages = std::move(result);
    entry.revision = doc.revision(list);
    entry.length = length;
    return true;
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
    std::unordered_map<crdt::ObjId, std::size_t, crdt::ObjIdHash> by_object;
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
    } else {
        result = std::make_shared<ChannelMessages>();
        // Room for the messages that will arrive, so that appending one
        // does not move every record.
        result->messages.reserve(slots.size() + slots.size() / 8 + 16);
        if (old)
            result->messages.assign(old->messages.begin(), old->messages.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    result->messages.insert(result->messages.end(), std::make_move_iterator(tail.begin()),
        std::make_move_iterator(tail.end()));
    result->top_level = document::count_top_level(result->messages);
    result->revisions.clear();
    result->revisions.reserve(result->messages.capacity());
    for (auto const& slot : slots)
        result->revisions.push_back(slot.revision);
    entry.people.clear();
    for (auto const& message : result->messages)
        for_each_person(message, [&](std::string const& id) { ++entry.people[id]; });
    list_people(entry.people, *result);

    entry.list = list;
    entry.revision = doc.revision(list);
    entry.length = doc.length(list);
    entry.messages = std::move(result);
    entry.slots = std::move(slots);
    entry.position.clear();
}

std::shared_ptr<ChannelMessages const> ViewCache::summary_of(crdt::Document const& doc, std::string const& channel)
{
    Summary& entry = m_summaries[channel];
    entry.used = true;
    auto list = document::find_message_list(doc, channel);
    if (!list) {
        if (!entry.summary || entry.list) {
            entry = Summary {};
            entry.used = true;
            entry.summary = std::make_shared<ChannelMessages>();
        }
        return entry.summary;
    }
    if (entry.summary && entry.list == *list && entry.revision == doc.revision(*list))
        return entry.summary;
    if (!entry.summary || entry.list != *list || !follow_summary(doc, *list, entry))
        rebuild_summary(doc, *list, entry);
    return entry.summary;
}

void ViewCache::rebuild_summary(crdt::Document const& doc, crdt::ObjId list, Summary& entry)
{
    auto summary = std::make_shared<ChannelMessages>();
    entry.people.clear();
    document::MessagePeople message;
    for (auto const& item : doc.list_items(list)) {
        auto map = document::value_object(item, crdt::ObjType::Map);
        if (!map)
            continue;
        document::read_message_people(doc, *map, message);
        summary->top_level += message.reply ? 0 : 1;
        for (auto& id : message.people)
            ++entry.people[std::move(id)];
    }
    list_people(entry.people, *summary);
    entry.list = list;
    entry.revision = doc.revision(list);
    entry.length = doc.length(list);
    entry.summary = std::move(summary);
}

bool ViewCache::follow_summary(crdt::Document const& doc, crdt::ObjId list, Summary& entry)
{
    // Only new messages at the end are followed: a changed one would need
    // what it named before, which a summary does not keep.
    auto changes = doc.list_changes(list, entry.revision);
    if (!changes || !changes->changed.empty())
        return false;
    std::size_t length = doc.length(list);
    if (entry.length + changes->inserted.size() != length)
        return false;
    for (std::size_t i = 0; i < changes->inserted.size(); ++i) {
        auto value = doc.get(list, entry.length + i);
        auto map = value ? document::value_object(*value, crdt::ObjType::Map) : std::nullopt;
        if (!map || *map != changes->inserted[i])
            return false;
    }
    auto summary = std::make_shared<ChannelMessages>(*entry.summary);
    bool people_changed = false;
    document::MessagePeople message;
    for (crdt::ObjId map : changes->inserted) {
        document::read_message_people(doc, map, message);
        summary->top_level += message.reply ? 0 : 1;
        for (auto& id : message.people)
            people_changed |= entry.people[std::move(id)]++ == 0;
    }
    if (people_changed)
        list_people(entry.people, *summary);
    entry.revision = doc.revision(list);
    entry.length = length;
    entry.summary = std::move(summary);
    return true;
}

void ViewCache::end_refresh()
{
    std::erase_if(m_channels, [](auto const& pair) { return !pair.second.used; });
    for (auto& [channel, entry] : m_channels)
        entry.used = false;
    std::erase_if(m_summaries, [](auto const& pair) { return !pair.second.used; });
    for (auto& [channel, entry] : m_summaries)
        entry.used = false;
}

} // namespace core
