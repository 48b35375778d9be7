#pragma once

// The application's search provider "Chat": a snapshot of the cached lists
// taken when it is built, and a catalog with one result per workspace,
// conversation, category, message and person, each naming the "open" action
// of the published resource. It never refers back to the application, so it
// describes the document as it was when built.
//
// Building takes only the snapshot; the catalog is indexed on first use, on
// whichever thread asks first (for other software, the bus service's own).
// Indexing a large workspace takes a second or two, which the window's
// thread, which hands providers out after every change, must not spend.

#include "src/document/records.h"
#include "src/platform/search/search_provider.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace chat_actions {

class ChatSearchProvider final : public search::SearchProvider {
public:
    // Lists of messages, never changed once handed over.
    using MessageLists = std::vector<std::shared_ptr<std::vector<document::Message> const>>;

    // `messages` holds every channel's messages, thread replies included.
    ChatSearchProvider(std::vector<document::Category> categories, std::vector<document::Channel> channels,
        std::vector<document::Workspace> workspaces, std::vector<document::Message> messages,
        std::vector<document::Person> people);
    // The same, with the messages in lists shared with whoever read them (a
    // list per channel), so that a new provider after a change copies none.
    ChatSearchProvider(std::vector<document::Category> categories, std::vector<document::Channel> channels,
        std::vector<document::Workspace> workspaces, MessageLists messages, std::vector<document::Person> people);

    std::optional<std::string> icon_name() const override;
    std::string name() const override;
    std::optional<std::size_t> indexed_count() const override;
    bool cursor_is_current(search::SearchCursor const& cursor) const override;
    std::vector<search::SearchResult> search(std::string_view query) const override;
    std::vector<search::SearchResult> search(std::string_view query, std::size_t limit) const override;
    search::SearchPage query_page(std::string_view query, std::optional<search::SearchCursor> const& cursor,
        std::size_t page_size, std::size_t limit) const override;
    std::optional<actions::Resource> resolve(actions::ActionAddress const& address) const override;

    search::SearchCatalog const& catalog() const;

private:
    void fill_catalog() const;
    void index_messages() const;

    std::vector<document::Category> m_categories;
    std::vector<document::Channel> m_channels;
    std::vector<document::Workspace> m_workspaces;
    MessageLists m_messages;
    std::vector<document::Person> m_people;
    // Position of the first message with each id, for resolving.
    // Both filled once, on first use; the snapshot above never changes, so
    // after that every reader sees the same.
    mutable std::once_flag m_indexed;
    mutable std::unordered_map<std::string_view, document::Message const*> m_first_message;
    mutable std::once_flag m_catalogued;
    mutable search::SearchCatalog m_catalog;
};

} // namespace chat_actions
