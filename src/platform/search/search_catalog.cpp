/*
 * Keeps searchable entries in memory and answers ranked, paged queries over them. An insert
 * normalises the entry's text and title, gives each distinct token an id and adds the entry's slot
 * number to that token's posting lists; new tokens are also indexed by their trigrams. A query
 * goes the other way: its words lead through trigrams to tokens, through postings to slots, and
 * only slots that match every word are scored and sorted. Inserts hold the lock exclusively and
 * queries share it. The generation counter ties a paging cursor to the contents it was made from.
 */
#include "src/platform/search/search_catalog.h"

#include "src/platform/base/string_hash.h"
#include "src/platform/search/normalize.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace search {

namespace {

using SlotList = std::vector<std::uint32_t>; // ascending

// Splits a normalised text (tokens joined by single spaces) into its tokens.
template <typename Fn>
void for_each_token(std::string_view normalized, Fn&& fn)
{
    std::size_t start = 0;
    while (start < normalized.size()) {
        auto space = normalized.find(' ', start);
        if (space == std::string_view::npos)
            space = normalized.size();
        if (space > start)
            fn(normalized.substr(start, space - start));
        start = space + 1;
    }
}

// Code points of valid UTF-8 (normalised text is always valid).
std::vector<std::uint32_t> code_points(std::string_view text)
{
    std::vector<std::uint32_t> points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = byte;
        std::size_t length = 1;
        // The lead byte tells the length and gives the top bits, and each following byte adds six
        // more: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
        if (byte >= 0xf0) {
            cp = byte & 0x07;
            length = 4;
        } else if (byte >= 0xe0) {
            cp = byte & 0x0f;
            length = 3;
        } else if (byte >= 0xc0) {
            cp = byte & 0x1f;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        points.push_back(cp);
        i += length;
    }
    return points;
}

// The distinct trigrams of a token, each packed into one number.
std::vector<std::uint64_t> trigrams(std::string_view token)
{
    auto points = code_points(token);
    std::vector<std::uint64_t> grams;
    // A code point fits in 21 bits, so three fill 63 bits without overlapping. "abcd" gives abc
    // and bcd; a token of fewer than three code points gives none.
    for (std::size_t i = 0; i + 3 <= points.size(); ++i)
        grams.push_back((std::uint64_t(points[i]) << 42) | (std::uint64_t(points[i + 1]) << 21) | points[i + 2]);
    // Without this, "aaaa" would give aaa twice and its token id would be listed twice under that
    // trigram.
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

void erase_sorted(SlotList& list, std::uint32_t value)
{
    // The binary search relies on the list being ascending; a value that is not there leaves the
    // list as it was.
    auto it = std::lower_bound(list.begin(), list.end(), value);
    if (it != list.end() && *it == value)
        list.erase(it);
}

SlotList intersect(SlotList const& a, SlotList const& b)
{
    SlotList out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The numbers feed the score in query_page, so a better match needs a larger value.
enum class MatchClass : std::uint8_t {
    Substring = 1,
    Prefix = 2, // the token equals or starts with the word
};

struct CatalogEntry {
    std::string key;
    // The text as passed in, not normalised, so that insert can tell whether a new call changes
    // anything.
    std::string search_text;
    SearchResult result;
    // Kept so that remove_postings finds the lists naming this slot without normalising the text
    // again.
    std::vector<std::uint32_t> body_tokens; // distinct token ids
    std::vector<std::uint32_t> title_tokens;
    bool live = false;
};

} // namespace

struct SearchCatalog::Inner {
    mutable std::shared_mutex lock;
    std::string name;

    std::vector<CatalogEntry> slots; // slot number grows with every insert: newer = larger
    std::unordered_map<std::string, std::uint32_t, base::StringHash, std::equal_to<>> slot_of_key;

    // An id indexes tokens, body_postings and title_postings alike, so the three grow together in
    // intern. Tokens are not removed: one whose entries are all gone keeps its id with empty
    // lists.
    std::unordered_map<std::string, std::uint32_t, base::StringHash, std::equal_to<>> token_ids;
    std::vector<std::string> tokens;
    std::vector<SlotList> body_postings;                                       // by token id
    std::vector<SlotList> title_postings;                                      // by token id
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> gram_tokens; // trigram → token ids, ascending

    std::uint64_t generation = 0;
    std::size_t live_entries = 0;
    // Slot numbers held in all body and title lists together; a token in both the body and the
    // title of an entry counts twice.
    std::size_t postings = 0;

    std::uint32_t intern(std::string_view token)
    {
        auto it = token_ids.find(token);
        if (it != token_ids.end())
            return it->second;
        auto id = static_cast<std::uint32_t>(tokens.size());
        tokens.emplace_back(token);
        body_postings.emplace_back();
        title_postings.emplace_back();
        token_ids.emplace(std::string(token), id);
        index_grams(id, token);
        return id;
    }

    void index_grams(std::uint32_t token_id, std::string_view token)
    {
        // Ids are handed out in rising order and each token is indexed once, so appending keeps
        // every list ascending and free of duplicates, as intersect needs.
        for (auto gram : trigrams(token))
            gram_tokens[gram].push_back(token_id);
    }

    void index_tokens(std::uint32_t slot, std::string_view normalized, std::vector<std::uint32_t>& ids,
        std::vector<SlotList>& lists)
    {
        // Interning may add lists to the very vector passed as `lists`, so its elements are looked
        // up only after all tokens have their ids.
        for_each_token(normalized, [&](std::string_view token) { ids.push_back(intern(token)); });
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // A repeated token counts once: "red red blue" adds the slot to two lists. Appending keeps
        // them ascending only because the slot is larger than any used before.
        for (auto id : ids)
            lists[id].push_back(slot);
        postings += ids.size();
    }

    void remove_postings(std::uint32_t slot)
    {
        auto& entry = slots[slot];
        for (auto id : entry.body_tokens)
            erase_sorted(body_postings[id], slot);
        for (auto id : entry.title_tokens)
            erase_sorted(title_postings[id], slot);
        postings -= entry.body_tokens.size() + entry.title_tokens.size();
    }

    // Every token containing `word`, with how it matches.
    std::vector<std::pair<std::uint32_t, MatchClass>> matching_tokens(std::string_view word) const
    {
        std::vector<std::pair<std::uint32_t, MatchClass>> found;
        auto classify = [&](std::uint32_t id) {
            std::string_view token = tokens[id];
            if (token.starts_with(word))
                found.emplace_back(id, MatchClass::Prefix);
            else if (token.find(word) != std::string_view::npos)
                found.emplace_back(id, MatchClass::Substring);
        };
        // A token containing the word must contain all of the word's trigrams, but the reverse
        // does not hold: "abcxbcd" has both abc and bcd, yet not "abcd". The trigrams therefore
        // only narrow the candidates, and classify decides.
        auto grams = trigrams(word);
        if (grams.empty()) {
            // Shorter than a trigram: the vocabulary is small next to the
            // entries, so scanning it is cheap.
            for (std::uint32_t id = 0; id < tokens.size(); ++id)
                classify(id);
            return found;
        }
        std::vector<std::vector<std::uint32_t> const*> lists;
        for (auto gram : grams) {
            auto it = gram_tokens.find(gram);
            if (it == gram_tokens.end())
                return found;
            lists.push_back(&it->second);
        }
        // Starting from the shortest list keeps the candidates few, as each intersection can only
        // shrink them.
        std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
        std::vector<std::uint32_t> candidates = *lists.front();
        for (std::size_t i = 1; i < lists.size() && !candidates.empty(); ++i)
            candidates = intersect(candidates, *lists[i]);
        // Trigrams may occur apart from each other in a token: confirm.
        for (auto id : candidates)
            classify(id);
        return found;
    }
};

SearchCatalog::SearchCatalog(std::string name)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->name = std::move(name);
}

std::string const& SearchCatalog::name() const
{
    return m_inner->name;
}

InsertOutcome SearchCatalog::insert(std::string const& key, std::string_view search_text, SearchResult result)
{
    if (key.empty())
        return InsertOutcome::RefusedEmptyKey;
    auto address = result.action_address();
    if (!address)
        return InsertOutcome::RefusedNoAction;
    if (address->resource != key)
        return InsertOutcome::RefusedWrongResource;

    // Normalising is the costly part and needs no lock.
    std::string body = normalize_search_text(search_text);
    // Taken before the result is moved into the entry below.
    std::string title = normalize_search_text(result.title);

    auto& inner = *m_inner;
    std::unique_lock guard(inner.lock);
    auto existing = inner.slot_of_key.find(key);
    bool replacing = existing != inner.slot_of_key.end();
    if (replacing) {
        auto& old = inner.slots[existing->second];
        // Returning here leaves the generation alone, so cursors from earlier queries stay usable.
        if (old.search_text == search_text && old.result == result)
            return InsertOutcome::Unchanged;
        // Must come before the entry is cleared, as it reads the token ids stored there.
        inner.remove_postings(existing->second);
        // The emptied slot stays in the vector because slot numbers are positions; with its
        // postings gone, no query reaches it.
        old = CatalogEntry {};
        --inner.live_entries;
    }

    // A replacement also takes a new slot: with three slots, replacing the entry in slot 1 puts it
    // in slot 3, where it ranks as the newest.
    auto slot = static_cast<std::uint32_t>(inner.slots.size());
    CatalogEntry entry;
    entry.key = key;
    entry.search_text = std::string(search_text);
    entry.result = std::move(result);
    entry.live = true;
    inner.index_tokens(slot, body, entry.body_tokens, inner.body_postings);
    inner.index_tokens(slot, title, entry.title_tokens, inner.title_postings);
    inner.slots.push_back(std::move(entry));
    inner.slot_of_key.insert_or_assign(key, slot);
    ++inner.live_entries;
    // Outdates every cursor handed out so far, since the order of results may have changed.
    ++inner.generation;
    return replacing ? InsertOutcome::Replaced : InsertOutcome::Inserted;
}

SearchPage SearchCatalog::query_page(std::string_view query, std::optional<SearchCursor> const& cursor,
    std::size_t page_size, std::size_t limit) const
{
    std::string normalized = normalize_search_text(query);
    // These are views into `normalized`, which must stay unchanged while they are in use.
    std::vector<std::string_view> words;
    for_each_token(normalized, [&](std::string_view word) { words.push_back(word); });

    // Word numbers are kept in 16 bits; nobody types more words than this.
    if (words.size() > 64)
        words.resize(64);

    SearchPage page;
    if (words.empty() || page_size == 0 || limit == 0)
        return page;

    auto const& inner = *m_inner;
    std::shared_lock guard(inner.lock);
    std::size_t slot_count = inner.slots.size();

    // Per-query scratch, reused by later queries on this thread.
    thread_local std::vector<std::uint32_t> score;
    thread_local std::vector<std::uint16_t> words_matched;
    thread_local std::vector<std::uint16_t> seen_in_word;
    thread_local std::vector<std::uint8_t> best_in_word;
    // The scratch still holds the last query's values, perhaps from a catalog of another size, so
    // it is resized and zeroed each time.
    score.assign(slot_count, 0);
    words_matched.assign(slot_count, 0);
    seen_in_word.assign(slot_count, 0);
    best_in_word.assign(slot_count, 0);

    std::vector<std::uint32_t> candidates; // slots matching every word so far
    std::vector<std::uint32_t> touched;
    for (std::size_t w = 0; w < words.size(); ++w) {
        // Counted from 1, so that the zeros set above mean "no word yet".
        auto word_number = static_cast<std::uint16_t>(w + 1);
        touched.clear();
        auto visit = [&](SlotList const& list, std::uint8_t value) {
            for (auto slot : list) {
                // A slot passes only if it matched all w words before this one; for the third word
                // (w = 2) its mark must be 2.
                if (words_matched[slot] != w)
                    continue; // already missed an earlier word
                if (seen_in_word[slot] != word_number) {
                    seen_in_word[slot] = word_number;
                    best_in_word[slot] = value;
                    touched.push_back(slot);
                } else if (value > best_in_word[slot]) {
                    best_in_word[slot] = value;
                }
            }
        };
        for (auto [token, match] : inner.matching_tokens(words[w])) {
            // Gives 2 for a substring in the body, 3 in the title, 4 for a prefix in the body and
            // 5 in the title. A slot counts its best value per word, not the sum: 2 and 5 for the
            // same word add 5.
            auto base = static_cast<std::uint8_t>(static_cast<std::uint8_t>(match) * 2);
            visit(inner.body_postings[token], base);
            visit(inner.title_postings[token], static_cast<std::uint8_t>(base + 1));
        }
        candidates.clear();
        // The marks move on only after all tokens of the word were visited; doing so inside visit
        // would make the slot's later, perhaps better, matches for this word fail the test there.
        for (auto slot : touched) {
            words_matched[slot] = word_number;
            score[slot] += best_in_word[slot];
            candidates.push_back(slot);
        }
        if (candidates.empty())
            break;
    }

    // The limit caps the reported total too: 250 matches with a limit of 100 give a total of 100.
    std::size_t total = std::min(candidates.size(), limit);
    std::size_t offset = 0;
    // A cursor from other contents or another query is not an error: the answer starts again at
    // the first page. Normalised queries are compared, so "Cat!" and "cat" can share a cursor.
    if (cursor && cursor->generation == inner.generation && cursor->query == normalized)
        offset = std::min(cursor->offset, total);
    std::size_t end = std::min(total, offset + page_size);

    auto better = [&](std::uint32_t a, std::uint32_t b) {
        if (score[a] != score[b])
            return score[a] > score[b];
        // Slot numbers are unique, so no two entries tie and the order is the same on every page.
        return a > b; // newer first
    };
    // Sorts from the very start up to the page's end, because the entries of earlier pages must be
    // ranked before this page's can be known.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(end), candidates.end(),
        better);
    for (std::size_t i = offset; i < end; ++i)
        page.results.push_back(inner.slots[candidates[i]].result);
    page.total = total;
    // With a total of 25 and pages of 10, the page from 20 ends at 25 and carries no cursor, which
    // marks it as the last.
    if (end < total)
        page.next = SearchCursor { inner.generation, normalized, end };
    return page;
}

bool SearchCatalog::cursor_is_current(SearchCursor const& cursor) const
{
    std::shared_lock guard(m_inner->lock);
    // Looks at the generation alone, while query_page also compares the query. An insert may
    // outdate the answer as soon as the lock is released.
    return cursor.generation == m_inner->generation;
}

SearchStats SearchCatalog::stats() const
{
    std::shared_lock guard(m_inner->lock);
    auto const& inner = *m_inner;
    // Read under one lock, so the figures belong to the same moment. The token and trigram counts
    // include those whose entries were since replaced.
    return SearchStats { inner.gram_tokens.size(), inner.tokens.size(), inner.postings, inner.live_entries,
        inner.generation };
}

} // namespace search
