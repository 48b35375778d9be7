/*
 * Works out, without drawing, what the message views show: which rows exist and which of them
 * carry a header, and how times, days, names and counts read. Nothing is kept between calls. Names
 * go through an ordered fallback, from the local user to a known person to a fragment of the id.
 */
#include "src/ui/message_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>

namespace chat_ui {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // Division truncates towards zero, so a negative quotient with a remainder must step down: -1
    // / 86400 gives 0, but the floor is -1.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The first `count` whole characters of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    while (i < text.size() && count > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        --count;
    }
    return text.substr(0, i);
}

} // namespace

std::vector<ListedMessage> group_messages(std::span<document::Message const> messages)
{
    std::vector<ListedMessage> rows;
    rows.reserve(messages.size());
    document::Message const* last = nullptr;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto const& m = messages[i];
        if (m.parent)
            continue;
        // The comparison is with the previous top-level message, not the group's first: one
        // author's messages at 0, 300 and 600 s form a single group.
        bool joins = last && last->author == m.author && std::abs(m.ts - last->ts) <= group_window_seconds;
        rows.push_back({ i, !joins });
        last = &m;
    }
    return rows;
}

std::string time_of_day(std::int64_t ts)
{
    // The second modulo lifts negative remainders into the day: -60 becomes 86340, shown as 23:59.
    std::int64_t seconds = ((ts % 86400) + 86400) % 86400;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(seconds / 3600),
        static_cast<int>(seconds / 60 % 60));
    return buffer;
}

std::string day_label(std::int64_t ts, std::int64_t reference)
{
    // UTC calendar days are counted, not 24-hour spans: 23:59 seen from 00:01 the next day is
    // "Yesterday".
    std::int64_t d = floor_div(reference, 86400) - floor_div(ts, 86400);
    if (d <= 0)
        return "Today";
    if (d == 1)
        return "Yesterday";
    return std::to_string(d) + " days ago";
}

document::Person const* find_person(std::span<document::Person const> people, std::string_view id)
{
    for (auto const& p : people) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

std::string display_name(NameContext const& names, std::string_view id)
{
    if (id == names.me || std::find(names.alias_ids.begin(), names.alias_ids.end(), id) != names.alias_ids.end())
        return "You";
    if (auto const* person = find_person(names.people, id); person && !person->name.empty())
        return person->name;
    // "a:bcdefg" shows as "Someone (bcde)"; an id that ends in a separator leaves an empty
    // segment, so the whole id is used.
    auto cut = id.find_last_of("@:");
    std::string_view segment = cut == std::string_view::npos ? id : id.substr(cut + 1);
    if (segment.empty())
        segment = id;
    return "Someone (" + std::string(first_chars(segment, 4)) + ")";
}

std::string badge_text(std::uint64_t total)
{
    return total >= 100 ? std::string("99+") : std::to_string(total);
}

std::string upper_case(std::string_view text)
{
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string out = upper ? upper : "";
    g_free(upper);
    return out;
}

std::string reply_count_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

} // namespace chat_ui
