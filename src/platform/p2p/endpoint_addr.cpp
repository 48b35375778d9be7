/*
 * Converts an endpoint's key and transport addresses to the JSON ticket and back, and packs a TURN
 * relayed address into a Custom entry. Decoding stops with InvalidTicket at the first bad part, so
 * a caller gets a whole address or none. A Custom value is nested JSON inside the ticket but JSON
 * text in memory, and the two turn_relayed functions build and read that text.
 */
#include "src/platform/p2p/endpoint_addr.h"

#include "src/platform/p2p/socket_address.h"

#include <nlohmann/json.hpp>

namespace p2p {

std::string EndpointAddr::to_json() const
{
    nlohmann::json addresses = nlohmann::json::array();
    for (auto const& address : addrs) {
        switch (address.kind) {
        case TransportAddrKind::Ip:
            addresses.push_back({ { "Ip", address.value } });
            break;
        case TransportAddrKind::Relay:
            addresses.push_back({ { "Relay", address.value } });
            break;
        case TransportAddrKind::Custom: {
            // With false as the third argument, parse returns a discarded value instead of
            // throwing. Text that is not JSON is then written as a plain string, so abc becomes
            // {"Custom":"abc"}.
            nlohmann::json value = nlohmann::json::parse(address.value, nullptr, false);
            if (value.is_discarded())
                value = address.value;
            addresses.push_back({ { "Custom", std::move(value) } });
            break;
        }
        }
    }
    nlohmann::json object = { { "id", id.to_text() }, { "addrs", std::move(addresses) } };
    // Replacing invalid UTF-8 keeps encoding total: a ticket always encodes.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<EndpointAddr, P2pError> EndpointAddr::from_json(std::string_view text)
{
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return base::unexpected(P2pError::InvalidTicket);
    auto id = object.find("id");
    auto addrs = object.find("addrs");
    if (id == object.end() || !id->is_string() || addrs == object.end() || !addrs->is_array())
        return base::unexpected(P2pError::InvalidTicket);
    EndpointAddr result;
    auto key = PublicKey::parse(id->get_ref<std::string const&>());
    if (!key)
        return base::unexpected(P2pError::InvalidTicket);
    result.id = *key;
    for (auto const& entry : *addrs) {
        // The single key names the kind, so {} and an entry with both "Ip" and "Relay" are
        // refused.
        if (!entry.is_object() || entry.size() != 1)
            return base::unexpected(P2pError::InvalidTicket);
        auto item = entry.begin();
        std::string const& name = item.key();
        nlohmann::json const& value = item.value();
        if (name == "Ip") {
            // Parsing serves only as a check: the text is stored as it came, and operator==
            // compares that text.
            if (!value.is_string() || !SocketAddress::parse(value.get_ref<std::string const&>()))
                return base::unexpected(P2pError::InvalidTicket);
            result.addrs.push_back({ TransportAddrKind::Ip, value.get<std::string>() });
        } else if (name == "Relay") {
            if (!value.is_string())
                return base::unexpected(P2pError::InvalidTicket);
            result.addrs.push_back({ TransportAddrKind::Relay, value.get<std::string>() });
        } else if (name == "Custom") {
            result.addrs.push_back(
                { TransportAddrKind::Custom, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) });
        } else {
            return base::unexpected(P2pError::InvalidTicket);
        }
    }
    return result;
}

TransportAddr turn_relayed_entry(SocketAddress const& address)
{
    nlohmann::json value = { { "TurnRelayed", address.to_text() } };
    return { TransportAddrKind::Custom, value.dump() };
}

std::optional<SocketAddress> turn_relayed_address(TransportAddr const& entry)
{
    if (entry.kind != TransportAddrKind::Custom)
        return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(entry.value, nullptr, false);
    // A Custom entry may hold any JSON, so the shape is tested before anything is read; get_ref()
    // on a value that is not a string would throw.
    if (value.is_discarded() || !value.is_object() || value.size() != 1)
        return std::nullopt;
    auto relayed = value.find("TurnRelayed");
    if (relayed == value.end() || !relayed->is_string())
        return std::nullopt;
    auto address = SocketAddress::parse(relayed->get_ref<std::string const&>());
    if (!address)
        return std::nullopt;
    return *address;
}

} // namespace p2p
