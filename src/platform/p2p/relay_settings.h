#pragma once

// Which STUN/TURN servers an endpoint uses, and the credentials for them.
// URLs come in the standard forms "turn:host[:port][?transport=udp]",
// "turns:host[:port]" and "stun:host[:port]"; credentials never ride in a
// URL but in a file only the user can read, so that they are neither logged
// nor put in a ticket.

#include "src/platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace p2p {

// Comma-separated relay URLs.
constexpr char relays_variable[] = "VUMA_CHAT_RELAYS";
// In the data directory: lines "URL USERNAME PASSWORD"; mode 0600.
constexpr char relay_credentials_file[] = "turn-credentials";

enum class RelayScheme {
    Stun,
    Turn,
    Turns,
};

struct RelayServer {
    // The URL as given, listed in tickets.
    std::string url;
    RelayScheme scheme = RelayScheme::Turn;
    std::string host;
    uint16_t port = 3478;
    std::string username;
    std::string password;

    bool operator==(RelayServer const&) const = default;
};

// Refuses URLs with user information, other transports than UDP for turn:,
// and anything that is not one of the three forms.
base::Result<RelayServer, std::string> parse_relay_url(std::string_view text);

struct RelaySettings {
    std::vector<RelayServer> servers;
    // What was refused and why, for the log; never holds a password.
    std::vector<std::string> problems;
};

// Parses the list and attaches credentials from the file, which is refused
// unless only its owner may read it.
RelaySettings load_relay_settings(std::string_view list, std::filesystem::path const& credentials_file);
// VUMA_CHAT_RELAYS with the data directory's credentials file; no servers
// when the variable is unset or empty.
RelaySettings relay_settings_from_environment(std::filesystem::path const& data_dir);

} // namespace p2p
