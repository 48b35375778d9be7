/*
 * Turns the document's maps, lists and texts into plain records without writing to it. Record
 * readers fetch the entries of a map in one go and pick fields by key, so unknown keys are
 * ignored, absent ones keep the record's default, and values of the wrong object type are skipped
 * instead of reported. Messages go from find_message_list through read_message to the nested
 * readers for attachments, history, reactions and mentions. The counting and people readers fetch
 * single fields instead, and must treat replies and empty emoji the same way as the full readers.
 * Unread counts join the number of top-level messages with the marker stored by mark_read.
 */
#include "src/document/readers.h"

#include "src/document/access.h"
#include "src/document/agent_work_store.h"
#include "src/document/agent_work_value.h"
#include "src/document/message_index.h"

#include <algorithm>
#include <cstdint>

namespace document {

namespace {

using Entries = std::vector<std::pair<std::string, crdt::Value>>;

// Moves the string out, so a value can be taken only once. A value of another type gives an empty
// string, which makes a mistyped field look like an empty one.
std::string take_str(crdt::Value& value)
{
    if (auto* text = std::get_if<std::string>(&value))
        return std::move(*text);
    return {};
}

// Orders are compared as unsigned 32-bit numbers, so a peer's -1 sorts last.
template <typename Record>
void sort_by_order(std::vector<Record>& records)
{
    // Orders 2, -1 and 0 come out as 0, 2, -1. The sort is stable, so records with equal orders
    // keep the key order in which they were read.
    std::stable_sort(records.begin(), records.end(), [](Record const& a, Record const& b) {
        return static_cast<std::uint32_t>(a.order) < static_cast<std::uint32_t>(b.order);
    });
}

// Calls `read(id, entries)` for every map under a root key, in key order.
template <typename Read>
void for_each_root_map(crdt::Document const& doc, std::string_view root, Read read)
{
    auto parent = get_map(doc, crdt::ObjId::root(), root);
    if (!parent)
        return;
    // The binding is non-const so that the id can be moved into the callback.
    for (auto& [id, value] : doc.map_entries(*parent)) {
        // A value that is not a map yields no callback, and hence no record.
        auto child = value_object(value, crdt::ObjType::Map);
        if (!child)
            continue;
        read(std::move(id), doc.map_entries(*child));
    }
}

// Gathers the fields first and picks the type afterwards, because keys arrive in ascending order
// and "blob" and "h" come before "kind".
std::optional<Attachment> read_attachment(crdt::Document const& doc, crdt::ObjId map)
{
    std::string kind, name, blob, path;
    std::int64_t w = 0, h = 0, size = 0;
    for (auto& [key, value] : doc.map_entries(map)) {
        if (key == "kind")
            kind = take_str(value);
        else if (key == "name")
            name = take_str(value);
        else if (key == "blob")
            blob = take_str(value);
        else if (key == "path")
            path = take_str(value);
        else if (key == "w")
            w = value_i64(value);
        else if (key == "h")
            h = value_i64(value);
        else if (key == "size")
            size = value_i64(value);
    }
    // "path" is only a fallback: when both are present, "blob" wins.
    if (blob.empty())
        blob = std::move(path);
    // Clamps before narrowing: -5 becomes 0 and 5000000000 becomes 4294967295, where a bare cast
    // would wrap the latter to 705032704.
    auto dimension = [](std::int64_t number) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(number, 0, UINT32_MAX));
    };
    // A bare cast would turn -1 into 18446744073709551615, so negative sizes become 0.
    auto bytes = [](std::int64_t number) { return static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0)); };
    if (kind == "image")
        return ImageAttachment { std::move(name), std::move(blob), dimension(w), dimension(h) };
    if (kind == "video")
        return VideoAttachment { std::move(name), std::move(blob), dimension(w), dimension(h), bytes(size) };
    if (kind == "file")
        return FileAttachment { std::move(name), std::move(blob), bytes(size) };
    // An unknown or missing kind drops the attachment, and the message then reads as having none.
    return std::nullopt;
}

// Adds to `out` in list order without clearing it. Edits append the body they replace, so older
// bodies come first.
void read_history(crdt::Document const& doc, crdt::ObjId list, std::vector<HistoryEntry>& out)
{
    for (auto const& item : doc.list_items(list)) {
        auto entry = value_object(item, crdt::ObjType::Map);
        if (!entry)
            continue;
        HistoryEntry record;
        for (auto& [key, value] : doc.map_entries(*entry)) {
            if (key == "ts")
                record.ts = value_i64(value);
            else if (key == "text")
                record.text = take_str(value);
        }
        out.push_back(std::move(record));
    }
}

// Returns the raw pairs, duplicates included; group_reactions does the merging and drops entries
// whose emoji stayed empty.
std::vector<Reaction> read_reaction_entries(crdt::Document const& doc, crdt::ObjId list)
{
    std::vector<Reaction> entries;
    for (auto const& item : doc.list_items(list)) {
        auto entry = value_object(item, crdt::ObjType::Map);
        if (!entry)
            continue;
        Reaction reaction;
        for (auto& [key, value] : doc.map_entries(*entry)) {
            if (key == "emoji")
                reaction.emoji = take_str(value);
            else if (key == "user")
                reaction.user = take_str(value);
        }
        entries.push_back(std::move(reaction));
    }
    return entries;
}

void read_mentions(crdt::Document const& doc, crdt::ObjId list, std::vector<Mention>& out)
{
    // Negative offsets become 0. Nothing here compares start or len with the message text, so code
    // that slices the text by them has to check the bounds.
    auto offset = [](std::int64_t number) { return static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0)); };
    for (auto const& item : doc.list_items(list)) {
        auto entry = value_object(item, crdt::ObjType::Map);
        if (!entry)
            continue;
        Mention mention;
        for (auto& [key, value] : doc.map_entries(*entry)) {
            if (key == "user")
                mention.user = take_str(value);
            else if (key == "start")
                mention.start = offset(value_i64(value));
            else if (key == "len")
                mention.len = offset(value_i64(value));
            else if (key == "agent")
                mention.is_agent = value_bool(value);
        }
        out.push_back(std::move(mention));
    }
}

} // namespace

// Merges raw entries into one group per emoji. Entries (x, ann), (y, bob), (x, cy), (x, ann) give
// x with ann and cy, then y with bob. Within a group, users stay in the order of their first
// reaction.
std::vector<ReactionGroup> group_reactions(std::vector<Reaction> const& entries)
{
    std::vector<ReactionGroup> groups;
    for (Reaction const& entry : entries) {
        if (entry.emoji.empty())
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
            [&](ReactionGroup const& g) { return g.emoji == entry.emoji; });
        if (group == groups.end()) {
            groups.push_back(ReactionGroup { entry.emoji, { entry.user } });
            continue;
        }
        // The list can hold the same pair twice, and a user must count once because the group size
        // decides the sort below.
        if (std::find(group->users.begin(), group->users.end(), entry.user) == group->users.end())
            group->users.push_back(entry.user);
    }
    // Larger groups come first and ties go by the bytes of the emoji. Each emoji has one group, so
    // no two groups compare equal and their order does not depend on the order of the entries.
    std::stable_sort(groups.begin(), groups.end(), [](ReactionGroup const& a, ReactionGroup const& b) {
        if (a.users.size() != b.users.size())
            return a.users.size() > b.users.size();
        return a.emoji < b.emoji;
    });
    return groups;
}

std::vector<Workspace> read_workspaces(crdt::Document const& doc)
{
    std::vector<Workspace> out;
    for_each_root_map(doc, root_key::workspaces, [&](std::string id, Entries entries) {
        // The reference stays valid while the fields are filled, because nothing else is appended
        // to `out` until the next callback.
        Workspace& record = out.emplace_back();
        record.id = std::move(id);
        for (auto& [key, value] : entries) {
            if (key == "name")
                record.name = take_str(value);
            else if (key == "glyph")
                record.glyph = take_str(value);
            else if (key == "color_idx")
                record.color_idx = value_i64(value);
            else if (key == "order")
                record.order = value_i64(value);
        }
    });
    sort_by_order(out);
    return out;
}

std::vector<Category> read_categories(crdt::Document const& doc)
{
    std::vector<Category> out;
    for_each_root_map(doc, root_key::categories, [&](std::string id, Entries entries) {
        Category& record = out.emplace_back();
        record.id = std::move(id);
        for (auto& [key, value] : entries) {
            if (key == "workspace")
                record.workspace = take_str(value);
            else if (key == "name")
                record.name = take_str(value);
            else if (key == "order")
                record.order = value_i64(value);
            else if (key == "collapsed")
                record.collapsed = value_bool(value);
        }
    });
    // The list spans all workspaces and is sorted as a whole. Picking out one workspace afterwards
    // keeps its categories in order.
    sort_by_order(out);
    return out;
}

// Archived channels are returned too, with their flag set, so callers that want to hide them must
// filter. A kind other than "voice" reads as a text channel.
std::vector<Channel> read_channels(crdt::Document const& doc)
{
    std::vector<Channel> out;
    for_each_root_map(doc, root_key::channels, [&](std::string id, Entries entries) {
        Channel& record = out.emplace_back();
        record.id = std::move(id);
        for (auto& [key, value] : entries) {
            if (key == "workspace")
                record.workspace = take_str(value);
            else if (key == "category")
                record.category = take_str(value);
            else if (key == "name")
                record.name = take_str(value);
            else if (key == "topic")
                record.topic = take_str(value);
            else if (key == "kind")
                record.kind = value_str(value) == "voice" ? ChannelKind::Voice : ChannelKind::Text;
            else if (key == "order")
                record.order = value_i64(value);
            else if (key == "archived")
                record.archived = value_bool(value);
        }
    });
    sort_by_order(out);
    return out;
}

// People have no order field, so they stay in ascending order of id.
std::vector<Person> read_people(crdt::Document const& doc)
{
    std::vector<Person> out;
    for_each_root_map(doc, root_key::users, [&](std::string id, Entries entries) {
        Person& record = out.emplace_back();
        record.id = std::move(id);
        for (auto& [key, value] : entries) {
            if (key == "name")
                record.name = take_str(value);
            else if (key == "initials")
                record.initials = take_str(value);
            else if (key == "color_idx")
                record.color_idx = value_i64(value);
            else if (key == "status")
                record.status = status_from_name(value_str(value));
            else if (key == "agent")
                record.agent = value_bool(value);
        }
    });
    return out;
}

// Messages sit in a list, so the id comes from a field and not from a map key. The channel is not
// among the fields read, so the caller supplies it, and it must be the one whose list holds the
// message.
Message read_message(crdt::Document const& doc, crdt::ObjId message, std::string_view channel)
{
    Message record;
    record.channel = channel;
    for (auto& [key, value] : doc.map_entries(message)) {
        // Keys by first letter keep the common case to one or two compares.
        switch (key.empty() ? '\0' : key[0]) {
        case 'a':
            if (key == "author") {
                record.author = take_str(value);
            } else if (key == "attachment") {
                if (auto map = value_object(value, crdt::ObjType::Map))
                    record.attachment = read_attachment(doc, *map);
            }
            break;
        case 'e':
            if (key == "edited")
                record.edited = value_bool(value);
            break;
        case 'h':
            if (key == "history") {
                if (auto list = value_object(value, crdt::ObjType::List))
                    read_history(doc, *list, record.history);
            }
            break;
        case 'i':
            if (key == "id")
                record.id = take_str(value);
            break;
        case 'm':
            if (key == "mentions") {
                if (auto list = value_object(value, crdt::ObjType::List))
                    read_mentions(doc, *list, record.mentions);
            }
            break;
        case 'p':
            if (key == "parent") {
                std::string parent = take_str(value);
                // An empty parent counts as no parent. count_top_level tests the stored string the
                // same way, which keeps the two overloads in agreement.
                if (!parent.empty())
                    record.parent = std::move(parent);
            } else if (key == "pinned") {
                record.pinned = value_bool(value);
            }
            break;
        case 'r':
            if (key == "reactions") {
                // The record carries groups, not the stored entries, so the raw order and any
                // duplicates are gone after this.
                if (auto list = value_object(value, crdt::ObjType::List))
                    record.reactions = group_reactions(read_reaction_entries(doc, *list));
            } else if (key == "reference") {
                // The reference is stored as JSON in a single string, not as a nested map.
                record.reference = resource_ref_from_json(value_str(value));
            }
            break;
        case 't':
            if (key == "ts") {
                record.ts = value_i64(value);
            } else if (key == "text") {
                // The body is a Text object; a plain string under "text" is ignored and leaves it
                // empty. History entries are the opposite and hold plain strings.
                if (auto text = value_object(value, crdt::ObjType::Text))
                    record.text = doc.text(*text);
            }
            break;
        case 'w':
            if (key == "work")
                record.work = read_agent_work_value(doc, value);
            break;
        default:
            break;
        }
    }
    return record;
}

// Gives nullopt both when no messages map exists and when the channel has no list in it. Callers
// treat either case as a channel without messages.
std::optional<crdt::ObjId> find_message_list(crdt::Document const& doc, std::string_view channel)
{
    auto messages = get_map(doc, crdt::ObjId::root(), root_key::messages);
    if (!messages)
        return std::nullopt;
    return get_list(doc, *messages, channel);
}

// Appends after whatever `out` already holds and leaves it unchanged for a channel without a list.
void read_messages_into(crdt::Document const& doc, std::string_view channel, std::vector<Message>& out)
{
    auto list = find_message_list(doc, channel);
    if (!list)
        return;
    auto items = doc.list_items(*list);
    // Grow geometrically: callers gather many channels into one list, and an
    // exact reserve per channel would move every earlier record each time.
    std::size_t needed = out.size() + items.size();
    // With 90 records, a capacity of 100 and 20 new items, 110 are needed and 200 are reserved.
    // The sum is an upper bound, since items that are not maps are skipped below.
    if (needed > out.capacity())
        out.reserve(std::max(needed, out.capacity() * 2));
    for (auto const& item : items) {
        if (auto message = value_object(item, crdt::ObjType::Map))
            out.push_back(read_message(doc, *message, channel));
    }
}

std::vector<Message> read_messages(crdt::Document const& doc, std::string_view channel)
{
    std::vector<Message> out;
    read_messages_into(doc, channel, out);
    return out;
}

std::vector<VoiceMember> read_voice_members(crdt::Document const& doc, std::string_view channel)
{
    std::vector<VoiceMember> out;
    auto voice = get_map(doc, crdt::ObjId::root(), root_key::voice);
    if (!voice)
        return out;
    auto members = get_map(doc, *voice, channel);
    if (!members)
        return out;
    for (auto& [user, value] : doc.map_entries(*members)) {
        auto map = value_object(value, crdt::ObjType::Map);
        if (!map)
            continue;
        VoiceMember& member = out.emplace_back();
        member.user = std::move(user);
        for (auto& [key, field] : doc.map_entries(*map)) {
            if (key == "ticket") {
                // add_voice_member clears a ticket by writing an empty string, so empty has to
                // read as no ticket.
                std::string ticket = take_str(field);
                if (!ticket.empty())
                    member.ticket = std::move(ticket);
            } else if (key == "talking") {
                member.talking = value_bool(field);
            } else if (key == "muted") {
                member.muted = value_bool(field);
            } else if (key == "deafened") {
                member.deafened = value_bool(field);
            } else if (key == "audio_only") {
                member.audio_only = value_bool(field);
            } else if (key == "sharing") {
                member.sharing = value_bool(field);
            }
        }
    }
    // Keys come in ascending order, so a stable sort on talking alone keeps
    // the ascending user ids within each half.
    std::stable_sort(out.begin(), out.end(),
        [](VoiceMember const& a, VoiceMember const& b) { return a.talking && !b.talking; });
    return out;
}

// A gap at any level gives an empty string. Shared drafts directly under the root key are not
// consulted, so they show up only after adopt_shared_drafts has moved them.
std::string read_draft(crdt::Document const& doc, std::string_view user, std::string_view key)
{
    auto drafts = get_map(doc, crdt::ObjId::root(), root_key::drafts);
    auto mine = drafts ? get_map(doc, *drafts, user) : std::nullopt;
    return mine ? get_text(doc, *mine, key) : std::string {};
}

// Collects the people a message refers to without building a full record. `out` is overwritten on
// each call, so one object can serve many messages. Names are neither deduplicated nor checked for
// being empty.
void read_message_people(crdt::Document const& doc, crdt::ObjId message, MessagePeople& out)
{
    out.reply = !get_str(doc, message, "parent").empty();
    out.people.clear();
    // Pushed even when empty, so the first entry is always the author.
    out.people.push_back(get_str(doc, message, "author"));
    if (auto reactions = get_list(doc, message, "reactions")) {
        for (auto const& item : doc.list_items(*reactions)) {
            auto entry = value_object(item, crdt::ObjType::Map);
            // Grouping skips reactions without an emoji.
            if (entry && !get_str(doc, *entry, "emoji").empty())
                out.people.push_back(get_str(doc, *entry, "user"));
        }
    }
    if (auto mentions = get_list(doc, message, "mentions")) {
        for (auto const& item : doc.list_items(*mentions)) {
            if (auto entry = value_object(item, crdt::ObjType::Map))
                out.people.push_back(get_str(doc, *entry, "user"));
        }
    }
}

// Reads one field per message instead of whole records. Items that are not maps are left out, as
// in read_messages_into, so the count matches the other overload run on that channel's messages.
std::uint64_t count_top_level(crdt::Document const& doc, std::string_view channel)
{
    auto list = find_message_list(doc, channel);
    if (!list)
        return 0;
    std::uint64_t count = 0;
    for (auto const& item : doc.list_items(*list)) {
        auto message = value_object(item, crdt::ObjType::Map);
        if (message && get_str(doc, *message, "parent").empty())
            ++count;
    }
    return count;
}

// A user or channel without a marker gives 0, which unread_from takes as nothing seen yet.
std::int64_t read_marker(crdt::Document const& doc, std::string_view channel, std::string_view user)
{
    auto read = get_map(doc, crdt::ObjId::root(), root_key::read);
    if (!read)
        return 0;
    auto markers = get_map(doc, *read, user);
    return markers ? get_i64(doc, *markers, channel) : 0;
}

// Works on messages already read. To compare the result with a marker, the span must hold the
// messages of a single channel.
std::uint64_t count_top_level(std::span<Message const> messages)
{
    return static_cast<std::uint64_t>(
        std::count_if(messages.begin(), messages.end(), [](Message const& m) { return !m.parent; }));
}

std::uint64_t unread_from(std::uint64_t top_level, std::int64_t marker)
{
    // Has to come before the cast: -1 would turn into a huge number and make the whole channel
    // look read.
    if (marker <= 0)
        return top_level;
    auto seen = static_cast<std::uint64_t>(marker);
    // With 10 messages and a marker of 7, 3 are unread. A marker can exceed the count once
    // messages are deleted, for example 12 against 10, and a plain subtraction would then wrap
    // around.
    return seen >= top_level ? 0 : top_level - seen;
}

// Walks the channel's whole list on each call. A caller that already holds the messages can pass
// their count to unread_from instead.
std::uint64_t unread_count(crdt::Document const& doc, std::string_view channel, std::string_view user)
{
    return unread_from(count_top_level(doc, channel), read_marker(doc, channel, user));
}

bool is_seeded(crdt::Document const& doc)
{
    return get_bool(doc, crdt::ObjId::root(), root_key::seeded);
}

// A missing channel and a missing id both give nullopt, so the result alone does not tell which
// one was absent.
std::optional<crdt::ObjId> find_message(crdt::Document const& doc, std::string_view channel, std::string_view id)
{
    auto list = find_message_list(doc, channel);
    return list ? find_message_in_list(doc, *list, id) : std::nullopt;
}

// Message ids are unique across channels, not just within one, so the search goes through each
// channel's list until it finds a match. A miss costs a pass over them all.
bool message_exists_anywhere(crdt::Document const& doc, std::string_view id)
{
    auto messages = get_map(doc, crdt::ObjId::root(), root_key::messages);
    if (!messages)
        return false;
    for (auto const& [channel, value] : doc.map_entries(*messages)) {
        // A value that is not a list is passed over and the search goes on with the next channel.
        if (auto list = value_object(value, crdt::ObjType::List); list && find_message_in_list(doc, *list, id))
            return true;
    }
    return false;
}

} // namespace document
