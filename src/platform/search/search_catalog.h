#pragma once

// A searchable catalog of results, each stored under a key with a search text.
//
// Index: search texts (and result titles) are normalised (see normalize.h) and
// split into tokens; each distinct token has posting lists of the entries whose
// search text or title holds it, and the vocabulary of tokens is indexed by
// character trigrams, so a query word matches any token containing it.
//
// Ranking, per query word: a token that equals or starts with the word beats a
// token that merely contains it; a hit in the title beats one in the search
// text only. Scores add up over the words (every word must match); ties go to
// the newer entry (the one inserted or replaced last).
//
// Threads: copies of a catalog share one index guarded by a reader–writer
// lock; any thread may insert or query.

#include "src/platform/search/search_result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search {

enum class InsertOutcome : std::uint8_t {
    Inserted,
    Replaced,
    Unchanged, // same search text and an equal result were already there
    RefusedEmptyKey,
    RefusedNoAction,      // the result names no action address
    RefusedWrongResource, // the action address names another resource than the key
};

// Where the next page of a query starts. Valid only while the catalog is
// unchanged (cursor_is_current) and for the query that produced it.
struct SearchCursor {
    std::uint64_t generation = 0;
    std::string query; // normalised
    std::size_t offset = 0;
    bool operator==(SearchCursor const&) const = default;
};

struct SearchPage {
    std::vector<SearchResult> results;
    std::optional<SearchCursor> next; // nothing on the last page
    std::size_t total = 0;            // matches available, at most the limit
};

struct SearchStats {
    std::size_t grams = 0;        // distinct character trigrams of the vocabulary
    std::size_t tokens = 0;       // distinct tokens
    std::size_t postings = 0;     // (token, entry) pairs, search text and title
    std::size_t entries = 0;      // results in the catalog
    std::uint64_t generation = 0; // changes so far
};

class SearchCatalog {
public:
    explicit SearchCatalog(std::string name);

    std::string const& name() const;

    InsertOutcome insert(std::string const& key, std::string_view search_text, SearchResult result);

    // One page of the ranked results for `query`. Without a cursor, or with a
    // cursor that is no longer current or belongs to another query, the page
    // starts at the best result. At most `page_size` results per page and
    // `limit` over all pages. An empty query matches nothing.
    SearchPage query_page(std::string_view query, std::optional<SearchCursor> const& cursor, std::size_t page_size,
        std::size_t limit) const;

    bool cursor_is_current(SearchCursor const& cursor) const;

    SearchStats stats() const;

private:
    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

} // namespace search
