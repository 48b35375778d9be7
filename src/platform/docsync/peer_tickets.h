#pragma once

// The peers a replica syncs with, as connection tickets.

#include "src/platform/p2p/endpoint_addr.h"

#include <string>
#include <string_view>
#include <vector>

namespace docsync {

// The environment variable listing the tickets of replicas to sync with.
constexpr char peers_variable[] = "VUMA_CHAT_PEERS";

struct ParsedTickets {
    std::vector<p2p::EndpointAddr> peers;
    // Entries that were not valid tickets, as given (for a warning).
    std::vector<std::string> rejected;
};

// Splits a comma-separated list of tickets. Tickets are JSON objects that
// contain commas themselves, so only commas outside any object or string
// separate entries. Blank entries are skipped; a key listed twice is kept
// once (the first ticket wins).
ParsedTickets parse_ticket_list(std::string_view list);

// The tickets in VUMA_CHAT_PEERS, as given; empty when it is unset.
std::string peer_list_from_environment();

} // namespace docsync
