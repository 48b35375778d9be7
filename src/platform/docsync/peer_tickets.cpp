/*
 * Cuts a comma-separated text into entries with a small scanner that tracks nesting and strings,
 * then parses each entry as a ticket and sorts it into accepted or rejected.
 */
#include "src/platform/docsync/peer_tickets.h"

#include "src/platform/base/trim.h"

#include <algorithm>
#include <cstdlib>

namespace docsync {

namespace {

// The returned views point into `list`. In {"a":1,"b":2},x the comma at index 6 is at depth 1 and
// is passed over; the one at 13 is at depth 0, so the first entry is characters 0 to 12 and the
// next starts at 14. An unclosed bracket or quote leaves the rest of the list in one entry.
std::vector<std::string_view> split_top_level(std::string_view list)
{
    std::vector<std::string_view> entries;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && depth > 0)
            --depth;
        else if (c == ',' && depth == 0) {
            entries.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    }
    entries.push_back(list.substr(start));
    return entries;
}

} // namespace

ParsedTickets parse_ticket_list(std::string_view list)
{
    ParsedTickets parsed;
    for (auto entry : split_top_level(list)) {
        entry = base::trim(entry);
        if (entry.empty())
            continue;
        auto addr = p2p::EndpointAddr::from_json(entry);
        if (!addr) {
            // Copied into a string, so the result does not depend on the caller's buffer.
            parsed.rejected.emplace_back(entry);
            continue;
        }
        bool seen = std::any_of(parsed.peers.begin(), parsed.peers.end(),
            [&](p2p::EndpointAddr const& peer) { return peer.id == addr->id; });
        if (!seen)
            parsed.peers.push_back(std::move(addr).value());
    }
    return parsed;
}

std::string peer_list_from_environment()
{
    char const* value = std::getenv(peers_variable);
    // Building a string from a null pointer is undefined, so an unset variable is handled
    // separately.
    return value ? std::string(value) : std::string();
}

} // namespace docsync
