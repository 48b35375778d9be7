/*
 * Finds mentions by stopping at each at sign that no letter or digit precedes and trying the
 * candidate names there, longest first. Text is decoded through char_at, which consumes at least
 * one byte even on malformed input, so the loops always move forward. Nothing is kept between
 * calls.
 */
#include "src/actions/mentions.h"

#include <glib.h>

#include <algorithm>

namespace chat_actions {

namespace {

// The code point at `at` and its byte length; invalid bytes read as one
// byte of U+FFFD so scanning always advances.
std::pair<gunichar, std::size_t> char_at(std::string_view text, std::size_t at)
{
    auto const* start = text.data() + at;
    auto available = static_cast<gssize>(text.size() - at);
    gunichar c = g_utf8_get_char_validated(start, available);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
        return { 0xfffd, 1 };
    char const* next = g_utf8_next_char(start);
    return { c, static_cast<std::size_t>(next - start) };
}

bool is_letter_or_digit(gunichar c)
{
    return g_unichar_isalnum(c);
}

// The code point that ends just before byte `at`.
gunichar char_before(std::string_view text, std::size_t at)
{
    // Steps back over at most four bytes, the longest UTF-8 sequence, until a byte that is not a
    // continuation. For "é@" with the sign at byte 2 it passes byte 1, stops at byte 0 and decodes
    // two bytes, which end exactly at 2.
    std::size_t start = at;
    while (start > 0 && at - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80)
            break;
    }
    auto [c, length] = char_at(text, start);
    return start + length == at ? c : 0xfffd;
}

// Byte length of `name` matched case-insensitively at `at`, or 0.
std::size_t match_name(std::string_view text, std::size_t at, std::string_view name)
{
    std::size_t t = at;
    std::size_t n = 0;
    while (n < name.size()) {
        if (t >= text.size())
            return 0;
        auto [tc, tl] = char_at(text, t);
        auto [nc, nl] = char_at(name, n);
        if (g_unichar_tolower(tc) != g_unichar_tolower(nc))
            return 0;
        t += tl;
        n += nl;
    }
    return t - at;
}

} // namespace

std::vector<document::Mention> find_mentions(std::string_view text, std::vector<MentionCandidate> candidates)
{
    // Size counts bytes. With "Ann" and "Ann Lee", the text "@Ann Lee" yields the longer name;
    // people with equally long names keep their given order, so the first match wins.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](auto const& a, auto const& b) { return a.name.size() > b.name.size(); });
    std::vector<document::Mention> mentions;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '@')
            continue;
        if (at > 0 && is_letter_or_digit(char_before(text, at)))
            continue;
        for (auto const& candidate : candidates) {
            if (candidate.name.empty())
                continue;
            std::size_t matched = match_name(text, at + 1, candidate.name);
            if (matched == 0)
                continue;
            std::size_t after = at + 1 + matched;
            // A rejected longer name still leaves the shorter ones to try: "@Ann Leeds" fails "Ann
            // Lee" on the "d", then matches "Ann" before the space.
            if (after < text.size() && is_letter_or_digit(char_at(text, after).first))
                continue;
            mentions.push_back(document::Mention { candidate.user, at, 1 + candidate.name.size(), candidate.is_agent });
            break;
        }
    }
    return mentions;
}

std::vector<MentionCandidate> mention_candidates(std::vector<document::Person> const& people)
{
    std::vector<MentionCandidate> candidates;
    candidates.reserve(people.size());
    for (auto const& person : people)
        candidates.push_back(MentionCandidate { person.id, person.name, person.agent });
    return candidates;
}

std::string_view first_chars(std::string_view text, std::size_t count)
{
    // Cuts between code points: two characters of "aéb" are three bytes. The result views `text`,
    // which must outlive it.
    std::size_t at = 0;
    for (std::size_t i = 0; i < count && at < text.size(); ++i)
        at += char_at(text, at).second;
    return text.substr(0, at);
}

} // namespace chat_actions
