#pragma once

// The application's search provider "Chat": a snapshot of the cached lists
// taken when it is built, and a catalog with one result per workspace,
// conversation, category, message and person, each naming the "open" action
// of the published resource. It never refers back to the application, so it
// describes the document as it was when built.

#include "src/document/records.h"
#include "src/platform/search/search_provider.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace chat_actions {

class ChatSearchProvider final : public search::SearchProvider {
public:
    // `messages` holds every channel's messages, thread replies included.
    ChatSearchProvider(std::vector<document::Category> categories, std::vector<document::Channel> channels,
        std::vector<document::Workspace> workspaces, std::vector<document::Message> messages,
        std::vector<document::Person> people);

    std::optional<std::string> icon_name() const override;
    std::string name() const override;
    std::optional<std::size_t> indexed_count() const override;
    bool cursor_is_current(search::SearchCursor const& cursor) const override;
    std::vector<search::SearchResult> search(std::string_view query) const override;
    std::vector<search::SearchResult> search(std::string_view query, std::size_t limit) const override;
    search::SearchPage query_page(std::string_view query, std::optional<search::SearchCursor> const& cursor,
        std::size_t page_size, std::size_t limit) const override;
    std::optional<actions::Resource> resolve(actions::ActionAddress const& address) const override;

    search::SearchCatalog const& catalog() const { return m_catalog; }

private:
    void fill_catalog();

    std::vector<document::Category> m_categories;
    std::vector<document::Channel> m_channels;
    std::vector<document::Workspace> m_workspaces;
    std::vector<document::Message> m_messages;
    std::vector<document::Person> m_people;
    // Position of the first message with each id, for resolving.
    std::unordered_map<std::string, std::size_t> m_first_message;
    search::SearchCatalog m_catalog;
};

} // namespace chat_actions
