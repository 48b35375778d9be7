/*
 * Fills the view lists in stages that build on each other: workspace and channel records are read
 * first, the selection is repaired against them, and only then is it known which channel needs
 * full message records and which a summary. Those results sit in `channel_messages` at the same
 * index as their channel, and the unread counts, the current message span and the workspace people
 * are all derived from them. Message data is shared with the ViewCache through shared pointers, so
 * the lists drop theirs before asking the cache again. The lookups by id are linear scans whose
 * pointers lead into the lists.
 */
#include "src/core/view_refresh.h"

#include "src/document/readers.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace core {

// The pointer leads into `channels`, so it dangles once a refresh replaces that vector. If an id
// occurs twice, the earlier entry is found.
document::Channel const* ViewLists::find_channel(std::string_view id) const
{
    auto it = std::find_if(channels.begin(), channels.end(), [&](auto const& c) { return c.id == id; });
    return it == channels.end() ? nullptr : &*it;
}

document::Channel* ViewLists::find_channel(std::string_view id)
{
    auto it = std::find_if(channels.begin(), channels.end(), [&](auto const& c) { return c.id == id; });
    return it == channels.end() ? nullptr : &*it;
}

document::Category const* ViewLists::find_category(std::string_view id) const
{
    auto it = std::find_if(categories.begin(), categories.end(), [&](auto const& c) { return c.id == id; });
    return it == categories.end() ? nullptr : &*it;
}

// Searches the open channel only: a message of another channel gives null even when the document
// holds it.
document::Message const* ViewLists::find_message(std::string_view id) const
{
    auto it = std::find_if(current_messages.begin(), current_messages.end(), [&](auto const& m) { return m.id == id; });
    return it == current_messages.end() ? nullptr : &*it;
}

std::vector<document::Message> all_messages(crdt::Document const& doc, ViewLists const& lists)
{
    std::vector<document::Message> out;
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        // The bound check covers lists whose `channel_messages` is shorter than `channels`, as
        // before a first refresh. A summary has empty `messages`, so emptiness is what sends a
        // channel to the document; an open channel with no messages goes there too.
        auto const& cached = i < lists.channel_messages.size() ? lists.channel_messages[i] : nullptr;
        // The open channel's records are at hand; the others are read.
        if (cached && !cached->messages.empty())
            out.insert(out.end(), cached->messages.begin(), cached->messages.end());
        else
            document::read_messages_into(doc, lists.channels[i].id, out);
    }
    return out;
}

namespace {

bool has_workspace(std::vector<document::Workspace> const& workspaces, std::string_view id)
{
    return std::any_of(workspaces.begin(), workspaces.end(), [&](auto const& w) { return w.id == id; });
}

// Selection holds references, so assigning through the const parameter still changes the caller's
// string. With workspaces A and B, a context of X becomes B if B is current, and A if the current
// one is unknown too. With no workspaces the context stays as it was.
void repair_context_workspace(std::vector<document::Workspace> const& workspaces, Selection const& selection)
{
    if (workspaces.empty() || has_workspace(workspaces, selection.context_workspace))
        return;
    selection.context_workspace = has_workspace(workspaces, selection.current_workspace) ? selection.current_workspace
                                                                                         : workspaces.front().id;
}

bool is_openable(document::Channel const& channel)
{
    return !channel.archived && channel.kind == document::ChannelKind::Text;
}

// The current workspace's first text channel that is not archived, by
// ascending order (unsigned, as stored orders are compared everywhere);
// the earlier one in the list wins a tie.
document::Channel const* first_openable_channel(std::vector<document::Channel> const& channels,
    std::string_view workspace)
{
    document::Channel const* best = nullptr;
    for (auto const& channel : channels) {
        if (channel.workspace != workspace || !is_openable(channel))
            continue;
        // The cast makes a negative order sort last: -1 compares as 4294967295, after 0 or 7.
        if (!best || static_cast<std::uint32_t>(channel.order) < static_cast<std::uint32_t>(best->order))
            best = &channel;
    }
    return best;
}

// Only membership in the current workspace is tested, so a selected channel that is archived or
// not a text channel stays selected. When the workspace has nothing openable, the old id is kept,
// and pick_current_messages has to cope with it.
void repair_current_channel(std::vector<document::Channel> const& channels, Selection const& selection)
{
    bool in_current_workspace = std::any_of(channels.begin(), channels.end(),
        [&](auto const& c) { return c.id == selection.current_channel && c.workspace == selection.current_workspace; });
    if (in_current_workspace)
        return;
    if (auto const* first = first_openable_channel(channels, selection.current_workspace))
        selection.current_channel = first->id;
}

// The open channel's records, and for every other channel only what the
// lists need of it (its top-level count and its people).
void gather_channel_messages(crdt::Document const& doc, ViewCache& cache, std::string const& current_channel,
    ViewLists& lists)
{
    // One push per channel keeps both vectors parallel. Neither cache call returns null, which is
    // why the later steps dereference these entries unchecked.
    lists.channel_messages.reserve(lists.channels.size());
    for (auto const& channel : lists.channels) {
        lists.channel_messages.push_back(
            channel.id == current_channel ? cache.messages_of(doc, channel.id) : cache.summary_of(doc, channel.id));
    }
}

// Unread counts: top-level messages minus the user's read marker, never
// below zero; the open channel always counts 0.
void fill_unread_counts(crdt::Document const& doc, std::string_view user, std::string_view current_channel,
    ViewLists& lists)
{
    // Needs the entries from gather_channel_messages in place, since each count starts from the
    // `top_level` at the same index.
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        auto& channel = lists.channels[i];
        channel.unread = channel.id == current_channel
            ? 0
            : document::unread_from(lists.channel_messages[i]->top_level, document::read_marker(doc, channel.id, user));
    }
}

void pick_current_messages(crdt::Document const& doc, ViewCache& cache, std::string const& current_channel,
    ViewLists& lists)
{
    // Expects `current_storage` to be null on entry: a leftover pointer would suppress the
    // fallback below and show the previous channel's messages.
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        if (lists.channels[i].id == current_channel) {
            lists.current_storage = lists.channel_messages[i];
            break;
        }
    }
    // A selection the repair had to leave alone may name a channel without a
    // record; its messages, if any, are still shown.
    if (!lists.current_storage && !current_channel.empty())
        lists.current_storage = cache.messages_of(doc, current_channel);
    // The span borrows from the storage, so the two must change together. Without storage it stays
    // empty, as refresh_view left it.
    if (lists.current_storage)
        lists.current_messages = lists.current_storage->messages;
}

void read_voice_participants(crdt::Document const& doc, std::string_view workspace, ViewLists& lists)
{
    lists.voice_participants.clear();
    for (auto const& channel : lists.channels) {
        if (channel.workspace != workspace || channel.kind != document::ChannelKind::Voice)
            continue;
        auto members = document::read_voice_members(doc, channel.id);
        if (!members.empty())
            lists.voice_participants.emplace(channel.id, std::move(members));
    }
}

} // namespace

std::vector<document::Person> workspace_people_list(std::vector<document::Person> const& people,
    std::vector<ChannelMessages const*> const& workspace_channels,
    std::map<std::string, std::vector<document::VoiceMember>> const& voice_participants, LocalPresence const& presence)
{
    // Ids are collected in a set first, so someone who both wrote and reacted counts once. The
    // result is then picked from `people`, so an id without a person record is dropped, and each
    // record appears at most as often as `people` has it.
    std::set<std::string, std::less<>> ids;
    ids.insert(presence.identity.user_id);
    ids.insert(presence.alias_ids.begin(), presence.alias_ids.end());
    // Entries of `workspace_channels` must not be null.
    for (auto const* channel : workspace_channels)
        ids.insert(channel->people.begin(), channel->people.end());
    for (auto const& [channel, members] : voice_participants) {
        for (auto const& member : members)
            ids.insert(member.user);
    }

    std::vector<document::Person> result;
    for (auto const& person : people) {
        if (ids.contains(person.id))
            result.push_back(person);
    }
    // Asked of the result rather than of `ids`: the local id is in `ids` even when `people` has no
    // record for it.
    bool has_local = std::any_of(result.begin(), result.end(),
        [&](auto const& person) { return presence.is_local_user(person.id); });
    if (!has_local) {
        auto const& me = presence.identity;
        result.push_back(document::Person { me.user_id, me.display_name, me.initials, me.color_idx,
            document::PersonStatus::Online, false });
    }
    // Ids break ties as strings, so of two people named Ana, "u12" comes before "u7".
    std::stable_sort(result.begin(), result.end(), [](auto const& a, auto const& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.id < b.id;
    });
    return result;
}

void refresh_view(crdt::Document const& doc, LocalPresence const& presence, Selection selection, ViewLists& lists,
    ViewCache& cache)
{
    lists.workspaces = document::read_workspaces(doc);
    lists.channels = document::read_channels(doc);
    lists.categories = document::read_categories(doc);

    // Both repairs must come before the gathering, because the repaired current channel decides
    // whose records are read in full.
    repair_context_workspace(lists.workspaces, selection);
    repair_current_channel(lists.channels, selection);

    // Let go of the previous messages first: records nobody else holds can
    // then be moved into the new lists instead of copied.
    lists.current_messages = {};
    // The open channel's messages are held both here and in `channel_messages`, so both must be
    // released before the cache can be their only owner. The span is emptied first so that it
    // never points at freed records.
    lists.current_storage.reset();
    lists.channel_messages.clear();
    gather_channel_messages(doc, cache, selection.current_channel, lists);
    fill_unread_counts(doc, presence.identity.user_id, selection.current_channel, lists);
    pick_current_messages(doc, cache, selection.current_channel, lists);
    // Must follow pick_current_messages, the last step that may ask the cache for a channel. What
    // the cache forgets here stays alive in the lists that share it.
    cache.end_refresh();
    lists.people = document::read_people(doc);
    read_voice_participants(doc, selection.current_workspace, lists);

    // Borrowed pointers: `channel_messages` must keep its entries until the people list is built.
    // The voice members read above feed that list as well.
    std::vector<ChannelMessages const*> workspace_channels;
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        if (lists.channels[i].workspace == selection.current_workspace)
            workspace_channels.push_back(lists.channel_messages[i].get());
    }
    lists.workspace_people = workspace_people_list(lists.people, workspace_channels, lists.voice_participants,
        presence);
}

void refresh_view(crdt::Document const& doc, LocalPresence const& presence, Selection selection, ViewLists& lists)
{
    // An empty cache makes this a full read. The lists share ownership of the messages, so they
    // outlive the cache.
    ViewCache fresh;
    refresh_view(doc, presence, selection, lists, fresh);
}

} // namespace core
