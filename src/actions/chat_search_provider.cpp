/*
 * Makes a set of chat records searchable and turns a hit back into an operation that opens it. The
 * constructors take over the lists; the first call that needs the catalog fills it, and a separate
 * index of messages by id is built when the first message address is resolved. Both steps run from
 * const methods under std::call_once. Results carry addresses such as "chat.channel:" plus an id,
 * and resolve() parses the same prefixes, so the two sides must change together.
 */
#include "src/actions/chat_search_provider.h"

#include "src/actions/action_context.h"
#include "src/actions/mentions.h"
#include "src/platform/base/trim.h"

#include <algorithm>
#include <unordered_map>

namespace chat_actions {

namespace {

constexpr std::size_t message_title_chars = 96;
// Set on channel and message results alone; the other groups keep the default hint.
constexpr std::uint8_t conversation_hint = 83;

// Scans in list order, so the first of several equal ids wins. The pointer refers into the list
// and is null when nothing matches.
template <typename T>
T const* first_with_id(std::vector<T> const& list, std::string_view id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](T const& item) { return item.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Any kind other than Voice gets the "#" prefix.
char const* channel_prefix(document::Channel const& channel)
{
    return channel.kind == document::ChannelKind::Voice ? "🔊" : "#";
}

search::SearchResult make_result(char const* group, std::string title, std::optional<std::string> subtitle,
    std::string address)
{
    search::SearchResult result;
    result.group = group;
    result.title = std::move(title);
    result.subtitle = std::move(subtitle);
    // The action must stay "open", since resolve() gives nothing for any other action name.
    result.identifier = search::SearchResult::identifier_for(actions::ActionAddress { std::move(address), "open" });
    return result;
}

// Gives an empty string when there is no attachment, so the result can be joined into the catalog
// text without a test.
std::string attachment_file_name(document::Message const& message)
{
    return message.attachment ? document::attachment_name(*message.attachment) : std::string();
}

} // namespace

// Wraps the flat vector as a single shared list, so that both constructors lead to the same
// storage and the same null filter.
ChatSearchProvider::ChatSearchProvider(std::vector<document::Category> categories,
    std::vector<document::Channel> channels, std::vector<document::Workspace> workspaces,
    std::vector<document::Message> messages, std::vector<document::Person> people)
    : ChatSearchProvider(std::move(categories), std::move(channels), std::move(workspaces),
        MessageLists { std::make_shared<std::vector<document::Message> const>(std::move(messages)) }, std::move(people))
{
}

ChatSearchProvider::ChatSearchProvider(std::vector<document::Category> categories,
    std::vector<document::Channel> channels, std::vector<document::Workspace> workspaces, MessageLists messages,
    std::vector<document::Person> people)
    : m_categories(std::move(categories))
    , m_channels(std::move(channels))
    , m_workspaces(std::move(workspaces))
    , m_messages(std::move(messages))
    , m_people(std::move(people))
    , m_catalog("Chat")
{
    // Null lists are dropped here because index_messages() and fill_catalog() dereference each
    // entry without a test.
    std::erase(m_messages, nullptr);
}

// Searching, counting and cursor checks all come through here, so whichever runs first pays for
// the fill, and callers on other threads wait until it is done.
search::SearchCatalog const& ChatSearchProvider::catalog() const
{
    std::call_once(m_catalogued, [this] { fill_catalog(); });
    return m_catalog;
}

void ChatSearchProvider::index_messages() const
{
    // emplace() keeps an entry that already exists, so the first message in list order wins for a
    // repeated id, as in first_with_id(). The stored pointers stay usable because m_messages holds
    // the lists.
    std::call_once(m_indexed, [this] {
        for (auto const& list : m_messages) {
            for (auto const& message : *list)
                m_first_message.emplace(message.id, &message);
        }
    });
}

void ChatSearchProvider::fill_catalog() const
{
    // First match by exact id, as the lookups below promise.
    std::unordered_map<std::string_view, std::string_view> workspace_names;
    // These maps hold views and pointers into the member vectors and live only for this call. They
    // spare a scan of the workspaces, channels and people for every message.
    for (auto const& workspace : m_workspaces)
        workspace_names.emplace(workspace.id, workspace.name);
    std::unordered_map<std::string_view, document::Channel const*> channels;
    for (auto const& channel : m_channels)
        channels.emplace(channel.id, &channel);
    std::unordered_map<std::string_view, std::string_view> author_names;
    for (auto const& person : m_people)
        author_names.emplace(person.id, person.name);

    auto workspace_name = [&](std::string const& id) {
        auto it = workspace_names.find(id);
        return it == workspace_names.end() ? std::string("Workspace") : std::string(it->second);
    };
    // An author without a person record is shown by the raw id, whereas a missing workspace gets a
    // general word.
    auto author_name = [&](std::string const& id) {
        auto it = author_names.find(id);
        return it == author_names.end() ? id : std::string(it->second);
    };

    for (auto const& workspace : m_workspaces) {
        m_catalog.insert("chat.workspace:" + workspace.id, workspace.name,
            make_result("Workspaces", workspace.name, "Workspace", "chat.workspace:" + workspace.id));
    }
    for (auto const& channel : m_channels) {
        std::string ws = workspace_name(channel.workspace);
        // Trimming only decides whether there is a topic; the topic itself is shown as stored.
        // With workspace "Acme", a topic of two spaces gives "Acme", and "Plans" gives "Acme ·
        // Plans".
        std::string subtitle = base::trim_unicode_space(channel.topic).empty() ? ws : ws + " · " + channel.topic;
        auto result = make_result("Conversations", channel_prefix(channel) + channel.name, std::move(subtitle),
            "chat.channel:" + channel.id);
        result.hint = conversation_hint;
        m_catalog.insert("chat.channel:" + channel.id, channel.name + " " + channel.topic + " " + ws,
            std::move(result));
    }
    for (auto const& category : m_categories) {
        std::string ws = workspace_name(category.workspace);
        m_catalog.insert("chat.category:" + category.id, category.name + " " + ws,
            make_result("Categories", category.name, ws + " · " + (category.collapsed ? "collapsed" : "expanded"),
                "chat.category:" + category.id));
    }
    auto add_message = [&](document::Message const& message) {
        auto channel_it = channels.find(message.channel);
        // A message whose channel is not in the list gets no entry; resolve() could not open it
        // either.
        if (channel_it == channels.end())
            return;
        auto const& channel = *channel_it->second;
        // The title falls back in steps: the start of the trimmed text, then the attachment's file
        // name, then a fixed word. Text made only of spaces therefore counts as empty.
        std::string_view trimmed = base::trim_unicode_space(message.text);
        std::string title;
        if (!trimmed.empty())
            title = first_chars(trimmed, message_title_chars);
        else if (message.attachment)
            title = attachment_file_name(message);
        else
            title = "Attachment";
        std::string author = author_name(message.author);
        std::string subtitle = author + " · " + channel_prefix(channel) + channel.name + " · "
            + workspace_name(channel.workspace);
        auto result = make_result("Messages", std::move(title), std::move(subtitle), "chat.message:" + message.id);
        result.hint = conversation_hint;
        // The text given to the catalog is the full message and not the shortened title, so words
        // beyond the first 96 characters are included.
        m_catalog.insert("chat.message:" + message.id,
            author + " " + message.text + " " + attachment_file_name(message), std::move(result));
    };
    for (auto const& list : m_messages) {
        for (auto const& message : *list)
            add_message(message);
    }
    for (auto const& person : m_people) {
        m_catalog.insert("chat.person:" + person.id, person.name + " " + person.id,
            make_result("People", person.name, person.agent ? "Agent" : "Person", "chat.person:" + person.id));
    }
}

std::optional<std::string> ChatSearchProvider::icon_name() const
{
    return std::nullopt;
}

std::string ChatSearchProvider::name() const
{
    return "Chat";
}

std::optional<std::size_t> ChatSearchProvider::indexed_count() const
{
    // Asking for the count also triggers the fill if it has not happened yet.
    return catalog().stats().entries;
}

bool ChatSearchProvider::cursor_is_current(search::SearchCursor const& cursor) const
{
    return catalog().cursor_is_current(cursor);
}

std::vector<search::SearchResult> ChatSearchProvider::search(std::string_view query) const
{
    return search(query, search::max_results_per_search);
}

std::vector<search::SearchResult> ChatSearchProvider::search(std::string_view query, std::size_t limit) const
{
    // Starts without a cursor, thus at the first page, and caps the limit: 5 stays 5, while
    // anything above max_results_per_search is lowered to it.
    return catalog()
        .query_page(query, std::nullopt, search::max_results_per_search,
            std::min(limit, search::max_results_per_search))
        .results;
}

search::SearchPage ChatSearchProvider::query_page(std::string_view query,
    std::optional<search::SearchCursor> const& cursor, std::size_t page_size, std::size_t limit) const
{
    // Page size and limit are passed on as given, without the cap that search() applies.
    return catalog().query_page(query, cursor, page_size, limit);
}

std::optional<actions::Resource> ChatSearchProvider::resolve(actions::ActionAddress const& address) const
{
    std::string_view text = address.resource;
    auto build = [&](std::string_view kind, std::string label, std::string action_label,
                     ChatOperation const& operation) -> std::optional<actions::Resource> {
        // Runs after the record has been found, so an address with another action yields nothing
        // even when its id exists.
        if (address.action != "open")
            return std::nullopt;
        actions::Resource resource;
        resource.address = address.resource;
        resource.kind = kind;
        resource.label = std::move(label);
        return std::move(resource).with_action(publish_operation("open", std::move(action_label), operation));
    };
    // Returns the rest of the address as a view, so "chat.channel:42" gives "42" for the channel
    // prefix. The closing colon belongs to the prefix and is not part of the id.
    auto id_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (!text.starts_with(prefix))
            return std::nullopt;
        return text.substr(prefix.size());
    };

    if (auto id = id_after("chat.workspace:")) {
        auto const* workspace = first_with_id(m_workspaces, *id);
        if (!workspace)
            return std::nullopt;
        return build("chat.workspace", workspace->name, "Open workspace", OpenWorkspace { workspace->id });
    }
    if (auto id = id_after("chat.channel:")) {
        auto const* channel = first_with_id(m_channels, *id);
        if (!channel)
            return std::nullopt;
        // The label has a space after the prefix, "# general", while the search title is written
        // "#general".
        return build("chat.channel", std::string(channel_prefix(*channel)) + " " + channel->name, "Open conversation",
            OpenChannel { channel->workspace, channel->id });
    }
    if (auto id = id_after("chat.category:")) {
        auto const* category = first_with_id(m_categories, *id);
        if (!category)
            return std::nullopt;
        return build("chat.category", category->name, "Open category",
            OpenCategory { category->workspace, category->id });
    }
    if (auto id = id_after("chat.person:")) {
        auto const* person = first_with_id(m_people, *id);
        if (!person)
            return std::nullopt;
        return build("chat.person", person->name, "Open person", OpenPerson { person->id });
    }
    if (auto id = id_after("chat.message:")) {
        // Must come before the lookup, because the map is empty until this has run once.
        index_messages();
        auto index = m_first_message.find(*id);
        if (index == m_first_message.end())
            return std::nullopt;
        auto const* message = index->second;
        auto const* channel = first_with_id(m_channels, message->channel);
        if (!channel)
            return std::nullopt;
        // Revealing needs the whole chain from message to channel to workspace; if one link is
        // missing, the address resolves to nothing.
        auto const* workspace = first_with_id(m_workspaces, channel->workspace);
        if (!workspace)
            return std::nullopt;
        // The parent is passed along so that a reply is revealed inside its thread.
        return build("chat.message", message->text, "Reveal message",
            RevealMessage { workspace->id, channel->id, message->id, message->parent });
    }
    return std::nullopt;
}

} // namespace chat_actions
