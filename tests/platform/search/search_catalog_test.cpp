/*
 * Checks the catalog through its public calls: what insert accepts and reports, which entries a
 * query finds and in what order, how cursors page through them, and what stats counts. Most tests
 * fill a small catalog and compare the titles that come back, so each title names the entry
 * expected at that place. The tests also tie insert to paging: a change to the catalog moves its
 * generation on and makes cursors handed out earlier stale, while an identical insert leaves the
 * generation alone. The last test queries one copy while a thread inserts through another.
 */
#include "src/platform/search/search_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace search {
namespace {

// Builds a result that opens key. The key given to insert must be the same one, or the entry is
// refused as belonging to the wrong resource.
SearchResult result_for(std::string const& key, std::string title, std::string group = "Messages")
{
    SearchResult result;
    result.group = std::move(group);
    result.title = std::move(title);
    result.identifier = SearchResult::identifier_for(actions::ActionAddress { key, "open" });
    return result;
}

std::vector<std::string> titles(SearchPage const& page)
{
    std::vector<std::string> out;
    for (auto const& result : page.results)
        out.push_back(result.title);
    return out;
}

// Asks for a first page of up to 256 results with a limit of 256, far above what these tests
// insert, so nothing is cut off.
std::vector<std::string> search(SearchCatalog const& catalog, std::string_view query)
{
    return titles(catalog.query_page(query, std::nullopt, 256, 256));
}

TEST(SearchResultIdentifier, CarriesTheActionAddress)
{
    // The emoji itself begins with a '#', so the identifier holds two. The split between resource
    // and action has to be at the last one, or the resource would lose its end.
    auto result = result_for("chat.reaction:m_1:#️⃣", "x");
    // The literal is broken up because a hex escape takes in every hex digit after it:
    // "\x01action" would read the 'a' as part of the number, and so would the 'c' after \x1f.
    EXPECT_EQ(result.identifier,
        std::string("\x01"
                    "action"
                    "\x1f"
                    "chat.reaction:m_1:#️⃣#open"));
    auto address = result.action_address();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->resource, "chat.reaction:m_1:#️⃣");
    EXPECT_EQ(address->action, "open");

    // Without the leading \x01action\x1f mark the text is no action address, even though it has
    // the resource#action shape.
    result.identifier = "chat.channel:c_1#open";
    EXPECT_FALSE(result.action_address());
}

TEST(SearchCatalogInsert, RefusesBadEntriesAndReplacesByKey)
{
    SearchCatalog catalog("Chat");
    EXPECT_EQ(catalog.insert("", "text", result_for("", "t")), InsertOutcome::RefusedEmptyKey);
    SearchResult no_action;
    no_action.title = "t";
    EXPECT_EQ(catalog.insert("chat.message:m_1", "text", no_action), InsertOutcome::RefusedNoAction);
    EXPECT_EQ(catalog.insert("chat.message:m_1", "text", result_for("chat.message:m_2", "t")),
        InsertOutcome::RefusedWrongResource);
    EXPECT_EQ(catalog.stats().entries, 0u);

    EXPECT_EQ(catalog.insert("chat.message:m_1", "apples and pears", result_for("chat.message:m_1", "first")),
        InsertOutcome::Inserted);
    auto generation = catalog.stats().generation;
    EXPECT_EQ(catalog.insert("chat.message:m_1", "apples and pears", result_for("chat.message:m_1", "first")),
        InsertOutcome::Unchanged);
    // An insert that changes nothing must leave the generation as it was.
    EXPECT_EQ(catalog.stats().generation, generation);

    EXPECT_EQ(catalog.insert("chat.message:m_1", "bananas", result_for("chat.message:m_1", "second")),
        InsertOutcome::Replaced);
    EXPECT_TRUE(search(catalog, "apples").empty()) << "old postings must be gone";
    EXPECT_EQ(search(catalog, "bananas"), std::vector<std::string> { "second" });
    EXPECT_EQ(catalog.stats().entries, 1u);
}

TEST(SearchCatalogQuery, FindsWordsAndFragmentsAcrossAccentsAndCase)
{
    SearchCatalog catalog("Chat");
    catalog.insert("chat.message:m_1", "Meet at the Café near the column", result_for("chat.message:m_1", "m1"));
    catalog.insert("chat.message:m_2", "Quarterly REPORT draft", result_for("chat.message:m_2", "m2"));
    catalog.insert("chat.message:m_3", "x y", result_for("chat.message:m_3", "m3"));

    EXPECT_EQ(search(catalog, "cafe"), std::vector<std::string> { "m1" });
    EXPECT_EQ(search(catalog, "CAFÉ"), std::vector<std::string> { "m1" });
    EXPECT_EQ(search(catalog, "lum"), std::vector<std::string> { "m1" }) << "fragment inside a word";
    EXPECT_EQ(search(catalog, "port"), std::vector<std::string> { "m2" });
    // Shorter than the three-character grams the index counts, so it cannot be found by a gram of
    // its own. Both "quarterly" and "report" contain it, yet the entry is listed once.
    EXPECT_EQ(search(catalog, "rt"), std::vector<std::string> { "m2" }) << "two-character fragment";
    EXPECT_EQ(search(catalog, "y"), (std::vector<std::string> { "m3", "m2" }))
        << "whole word first, then inside \"quarterly\"";
    EXPECT_EQ(search(catalog, "report quart"), std::vector<std::string> { "m2" }) << "every word must match";
    EXPECT_TRUE(search(catalog, "report cafe").empty());
    EXPECT_TRUE(search(catalog, "zebra").empty());
    // A query with no words left after normalizing matches nothing, not everything.
    EXPECT_TRUE(search(catalog, "  ,, ").empty());
    EXPECT_TRUE(search(catalog, "rtqu").empty()) << "a fragment never spans two words";
}

TEST(SearchCatalogQuery, RanksPrefixOverSubstringTitleOverBodyThenNewest)
{
    SearchCatalog catalog("Chat");
    // Inserted oldest first.
    catalog.insert("k:substring-title", "the preplanning meeting", result_for("k:substring-title", "preplanning"));
    catalog.insert("k:prefix-body-old", "planning notes", result_for("k:prefix-body-old", "notes old"));
    catalog.insert("k:prefix-title", "plan", result_for("k:prefix-title", "planning"));
    catalog.insert("k:prefix-body-new", "planning notes again", result_for("k:prefix-body-new", "notes new"));
    catalog.insert("k:substring-body", "replanning", result_for("k:substring-body", "other"));

    // How a word matches weighs more than where: both bodies with a word starting with "plan" come
    // before the title "preplanning", which has it inside. Within the same kind of match a title
    // beats a body, and age decides last, so "notes new" precedes "notes old". "other" is last
    // although it was inserted last.
    EXPECT_EQ(search(catalog, "plan"),
        (std::vector<std::string> { "planning", "notes new", "notes old", "preplanning", "other" }));
}

TEST(SearchCatalogQuery, PagesWithCursorsAndLimits)
{
    SearchCatalog catalog("Chat");
    for (int i = 0; i < 25; ++i) {
        std::string key = "chat.message:m_" + std::to_string(i);
        catalog.insert(key, "common word " + std::to_string(i), result_for(key, std::to_string(i)));
    }

    std::set<std::string> seen;
    std::optional<SearchCursor> cursor;
    int pages = 0;
    // With 25 matches and 10 to a page the loop sees 10, 10 and 5 results, and the third page
    // carries no cursor. The set catches an entry that turns up on two pages.
    do {
        auto page = catalog.query_page("common", cursor, 10, 1000);
        EXPECT_EQ(page.total, 25u);
        for (auto const& title : titles(page))
            EXPECT_TRUE(seen.insert(title).second) << "duplicate " << title;
        cursor = page.next;
        if (cursor) {
            EXPECT_TRUE(catalog.cursor_is_current(*cursor));
        }
        ++pages;
    } while (cursor);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen.size(), 25u);

    // The limit caps the total as well as the results: of 25 matches 12 count, so the second page
    // holds the remaining 2 and ends the paging.
    auto limited = catalog.query_page("common", std::nullopt, 10, 12);
    EXPECT_EQ(limited.total, 12u);
    auto second = catalog.query_page("common", limited.next, 10, 12);
    EXPECT_EQ(second.results.size(), 2u);
    EXPECT_FALSE(second.next);

    // A change makes outstanding cursors stale; a stale cursor starts over.
    auto first = catalog.query_page("common", std::nullopt, 5, 100);
    ASSERT_TRUE(first.next);
    catalog.insert("chat.message:new", "common newest", result_for("chat.message:new", "newest"));
    EXPECT_FALSE(catalog.cursor_is_current(*first.next));
    auto restarted = catalog.query_page("common", first.next, 5, 100);
    ASSERT_FALSE(restarted.results.empty());
    EXPECT_EQ(restarted.results.front().title, "newest");
}

TEST(SearchCatalogStats, CountsGramsTokensPostingsAndEntries)
{
    SearchCatalog catalog("Chat");
    catalog.insert("a:1", "alpha beta", result_for("a:1", "alpha"));
    catalog.insert("a:2", "beta", result_for("a:2", "zz"));
    // Tokens and grams count distinct values, while postings count a word once for each field it
    // occurs in. So "alpha" in both text and title is one token but two postings, and "zz" is too
    // short to give a gram.
    auto stats = catalog.stats();
    EXPECT_EQ(stats.entries, 2u);
    EXPECT_EQ(stats.tokens, 3u);   // alpha, beta, zz
    EXPECT_EQ(stats.postings, 5u); // body: alpha beta | beta; titles: alpha | zz
    EXPECT_EQ(stats.grams, 5u);    // alp lph pha bet eta
}

TEST(SearchCatalogThreads, QueriesRunWhileAnotherThreadInserts)
{
    SearchCatalog catalog("Chat");
    SearchCatalog shared = catalog; // copies share the index
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            std::string key = "chat.message:" + std::to_string(i);
            shared.insert(key, "message number " + std::to_string(i), result_for(key, std::to_string(i)));
        }
    });
    std::size_t last = 0;
    for (int i = 0; i < 200; ++i) {
        auto page = catalog.query_page("number", std::nullopt, 256, 1000);
        // The writer adds entries and never removes one, so the total may stand still between two
        // queries but not fall. The limit of 1000 is above the 500 inserts and never caps it.
        EXPECT_GE(page.total, last);
        last = page.total;
    }
    // The full count can be expected just after the join, when the last insert is done.
    writer.join();
    EXPECT_EQ(catalog.query_page("number", std::nullopt, 256, 1000).total, 500u);
}

} // namespace
} // namespace search
