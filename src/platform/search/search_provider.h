#pragma once

// What the framework's search asks of each provider an application offers.

#include "src/platform/actions/action_address.h"
#include "src/platform/actions/resource.h"
#include "src/platform/search/search_catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search {

inline constexpr std::size_t max_results_per_search = 256;

class SearchProvider {
public:
    virtual ~SearchProvider() = default;

    // An icon name for the provider's section; nothing for the default.
    virtual std::optional<std::string> icon_name() const = 0;
    virtual std::string name() const = 0;
    // How many results the provider can answer from.
    virtual std::optional<std::size_t> indexed_count() const = 0;
    virtual bool cursor_is_current(SearchCursor const& cursor) const = 0;
    // The first page, at most max_results_per_search results.
    virtual std::vector<SearchResult> search(std::string_view query) const = 0;
    // The first page with at most `limit` results (capped as above).
    virtual std::vector<SearchResult> search(std::string_view query, std::size_t limit) const = 0;
    virtual SearchPage query_page(std::string_view query, std::optional<SearchCursor> const& cursor,
        std::size_t page_size, std::size_t limit) const = 0;
    // The resource that carries the one action a result names, or nothing.
    virtual std::optional<actions::Resource> resolve(actions::ActionAddress const& address) const = 0;
};

} // namespace search
