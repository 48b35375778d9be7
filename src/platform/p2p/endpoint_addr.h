#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/public_key.h"
#include "src/platform/p2p/socket_address.h"

#include <optional>

#include <string>
#include <string_view>
#include <vector>

namespace p2p {

enum class TransportAddrKind {
    Ip,
    Relay,
    Custom,
};

// One way to reach an endpoint. `value` is the socket address text for Ip,
// the relay URL for Relay, and the JSON text of the value for Custom.
struct TransportAddr {
    TransportAddrKind kind = TransportAddrKind::Ip;
    std::string value;

    bool operator==(TransportAddr const&) const = default;
};

// The address of an endpoint: its public key and its transport addresses.
// Its JSON form is the connection ticket:
//   {"id":"<64 hex digits>","addrs":[{"Ip":"127.0.0.1:5000"},{"Relay":"https://relay.example/"},{"Custom":…}]}
struct EndpointAddr {
    PublicKey id;
    std::vector<TransportAddr> addrs;

    std::string to_json() const;
    // Fails on anything that is not such an object; unknown keys in the
    // object are ignored, an address entry of an unknown kind is an error.
    static base::Result<EndpointAddr, P2pError> from_json(std::string_view text);

    bool operator==(EndpointAddr const&) const = default;
};

// The address an endpoint holds on a TURN relay, which peers send to when
// nothing direct gets through: {"Custom":{"TurnRelayed":"203.0.113.10:50001"}}.
TransportAddr turn_relayed_entry(SocketAddress const& address);
// The relayed address in such an entry; nothing for any other entry.
std::optional<SocketAddress> turn_relayed_address(TransportAddr const& entry);

} // namespace p2p
