#include "src/core/view_refresh.h"

#include "src/document/readers.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace core {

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

namespace {

bool has_workspace(std::vector<document::Workspace> const& workspaces, std::string_view id)
{
    return std::any_of(workspaces.begin(), workspaces.end(), [&](auto const& w) { return w.id == id; });
}

void repair_context_workspace(std::vector<document::Workspace> const& workspaces, Selection const& selection)
{
    if (workspaces.empty() || has_workspace(workspaces, selection.context_workspace))
        return;
    selection.context_workspace
        = has_workspace(workspaces, selection.current_workspace) ? selection.current_workspace : workspaces.front().id;
}

bool is_openable(document::Channel const& channel)
{
    return !channel.archived && channel.kind == document::ChannelKind::Text;
}

// The current workspace's first text channel that is not archived, by
// ascending order (unsigned, as stored orders are compared everywhere);
// the earlier one in the list wins a tie.
document::Channel const* first_openable_channel(std::vector<document::Channel> const& channels, std::string_view workspace)
{
    document::Channel const* best = nullptr;
    for (auto const& channel : channels) {
        if (channel.workspace != workspace || !is_openable(channel))
            continue;
        if (!best || static_cast<std::uint32_t>(channel.order) < static_cast<std::uint32_t>(best->order))
            best = &channel;
    }
    return best;
}

void repair_current_channel(std::vector<document::Channel> const& channels, Selection const& selection)
{
    bool in_current_workspace = std::any_of(channels.begin(), channels.end(), [&](auto const& c) {
        return c.id == selection.current_channel && c.workspace == selection.current_workspace;
    });
    if (in_current_workspace)
        return;
    if (auto const* first = first_openable_channel(channels, selection.current_workspace))
        selection.current_channel = first->id;
}

void read_all_messages(crdt::Document const& doc, ViewLists& lists)
{
    lists.all_messages.clear();
    lists.channel_messages.clear();
    lists.channel_messages.reserve(lists.channels.size());
    for (auto const& channel : lists.channels) {
        std::size_t offset = lists.all_messages.size();
        document::read_messages_into(doc, channel.id, lists.all_messages);
        lists.channel_messages.push_back({ offset, lists.all_messages.size() - offset });
    }
}

// Unread counts from the messages already read: top-level messages minus the
// user's read marker, never below zero; the open channel always counts 0.
void fill_unread_counts(crdt::Document const& doc, std::string_view user, std::string_view current_channel,
    ViewLists& lists)
{
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        auto& channel = lists.channels[i];
        if (channel.id == current_channel) {
            channel.unread = 0;
            continue;
        }
        auto range = lists.channel_messages[i];
        std::uint64_t top_level = 0;
        for (std::size_t m = range.offset; m < range.offset + range.count; ++m)
            top_level += lists.all_messages[m].parent ? 0 : 1;
        std::int64_t marker = document::read_marker(doc, channel.id, user);
        auto seen = static_cast<std::uint64_t>(std::max<std::int64_t>(marker, 0));
        channel.unread = seen >= top_level ? 0 : top_level - seen;
    }
}

void read_current_messages(crdt::Document const& doc, std::string_view current_channel, ViewLists& lists)
{
    lists.current_messages.clear();
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        if (lists.channels[i].id != current_channel)
            continue;
        auto range = lists.channel_messages[i];
        auto first = lists.all_messages.begin() + static_cast<std::ptrdiff_t>(range.offset);
        lists.current_messages.assign(first, first + static_cast<std::ptrdiff_t>(range.count));
        return;
    }
    // A selection the repair had to leave alone may name a channel without a
    // record; its messages, if any, are still shown.
    if (!current_channel.empty())
        document::read_messages_into(doc, current_channel, lists.current_messages);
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
    std::vector<document::Message const*> const& workspace_messages,
    std::map<std::string, std::vector<document::VoiceMember>> const& voice_participants, LocalPresence const& presence)
{
    std::set<std::string, std::less<>> ids;
    ids.insert(presence.identity.user_id);
    ids.insert(presence.alias_ids.begin(), presence.alias_ids.end());
    for (auto const* message : workspace_messages) {
        ids.insert(message->author);
        for (auto const& group : message->reactions)
            ids.insert(group.users.begin(), group.users.end());
        for (auto const& mention : message->mentions)
            ids.insert(mention.user);
    }
    for (auto const& [channel, members] : voice_participants) {
        for (auto const& member : members)
            ids.insert(member.user);
    }

    std::vector<document::Person> result;
    for (auto const& person : people) {
        if (ids.contains(person.id))
            result.push_back(person);
    }
    bool has_local = std::any_of(
        result.begin(), result.end(), [&](auto const& person) { return presence.is_local_user(person.id); });
    if (!has_local) {
        auto const& me = presence.identity;
        result.push_back(document::Person { me.user_id, me.display_name, me.initials, me.color_idx,
            document::PersonStatus::Online, false });
    }
    std::stable_sort(result.begin(), result.end(), [](auto const& a, auto const& b) {
        if (a.name != b.name)
            return a.name < b.name;
        return a.id < b.id;
    });
    return result;
}

void refresh_view(crdt::Document const& doc, LocalPresence const& presence, Selection selection, ViewLists& lists)
{
    lists.workspaces = document::read_workspaces(doc);
    lists.channels = document::read_channels(doc);
    lists.categories = document::read_categories(doc);

    repair_context_workspace(lists.workspaces, selection);
    repair_current_channel(lists.channels, selection);

    read_all_messages(doc, lists);
    fill_unread_counts(doc, presence.identity.user_id, selection.current_channel, lists);
    read_current_messages(doc, selection.current_channel, lists);
    lists.people = document::read_people(doc);
    read_voice_participants(doc, selection.current_workspace, lists);

    std::vector<document::Message const*> workspace_messages;
    for (std::size_t i = 0; i < lists.channels.size(); ++i) {
        if (lists.channels[i].workspace != selection.current_workspace)
            continue;
        auto range = lists.channel_messages[i];
        for (std::size_t m = range.offset; m < range.offset + range.count; ++m)
            workspace_messages.push_back(&lists.all_messages[m]);
    }
    lists.workspace_people
        = workspace_people_list(lists.people, workspace_messages, lists.voice_participants, presence);
}

} // namespace core
