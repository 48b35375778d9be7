/*
 * Converts socket addresses between text, the system's sockaddr form and the IPv4-mapped IPv6
 * form. The family field in the storage decides how its bytes are read; a family other than IPv4
 * or IPv6 gives empty text, port 0 and a false comparison. Ports and addresses are kept in network
 * byte order and turned round only when read out as numbers. A mapped address and its plain IPv4
 * twin are unequal under ==, so bring both sides to one form before comparing.
 */
#include "src/platform/p2p/socket_address.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <net/if.h>

namespace p2p {

namespace {

// The whole text must be decimal digits: from_chars takes no sign or space for an unsigned value,
// and the end check refuses trailing characters. "65535" passes, "65536" and "4433x" do not, and
// port 0 is accepted.
bool parse_port(std::string_view text, uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

base::Result<SocketAddress, P2pError> SocketAddress::parse(std::string_view text)
{
    SocketAddress result;
    uint16_t port = 0;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        // The size test comes before the index, so "[::1]" without a port is refused instead of
        // being read past its end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return base::unexpected(P2pError::InvalidTicket);
        std::string host(text.substr(1, close - 1));
        if (!parse_port(text.substr(close + 2), port))
            return base::unexpected(P2pError::InvalidTicket);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
        size_t percent = host.find('%');
        if (percent != std::string::npos) {
            // The zone after '%' is tried as an interface name first and as a decimal index
            // second, so "%eth0" needs that interface on this host, while "%3" can stand for index
            // 3.
            v6->sin6_scope_id = if_nametoindex(host.c_str() + percent + 1);
            if (v6->sin6_scope_id == 0) {
                unsigned scope = 0;
                auto scope_text = std::string_view(host).substr(percent + 1);
                auto [end, error] = std::from_chars(scope_text.data(), scope_text.data() + scope_text.size(), scope);
                if (error != std::errc() || end != scope_text.data() + scope_text.size())
                    return base::unexpected(P2pError::InvalidTicket);
                v6->sin6_scope_id = scope;
            }
            host.resize(percent);
        }
        if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1)
            return base::unexpected(P2pError::InvalidTicket);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        result.length = sizeof(sockaddr_in6);
        return result;
    }
    size_t colon = text.rfind(':');
    // Exactly one colon is allowed, so an IPv6 address written without brackets is refused instead
    // of having its last group taken for a port.
    if (colon == std::string_view::npos || text.find(':') != colon)
        return base::unexpected(P2pError::InvalidTicket);
    std::string host(text.substr(0, colon));
    if (!parse_port(text.substr(colon + 1), port))
        return base::unexpected(P2pError::InvalidTicket);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1)
        return base::unexpected(P2pError::InvalidTicket);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
    return result;
}

SocketAddress SocketAddress::from_sockaddr(sockaddr const* address, socklen_t length)
{
    SocketAddress result;
    // Clamping keeps the copy inside storage when the caller states a longer length.
    if (length > static_cast<socklen_t>(sizeof(result.storage)))
        length = sizeof(result.storage);
    std::memcpy(&result.storage, address, length);
    result.length = length;
    return result;
}

std::string SocketAddress::to_text() const
{
    char host[INET6_ADDRSTRLEN] {};
    if (family() == AF_INET) {
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof(host));
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (family() == AF_INET6) {
        auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&storage);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], host, sizeof(host));
            return std::string(host) + ":" + std::to_string(ntohs(v6->sin6_port));
        }
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof(host));
        std::string text = "[" + std::string(host);
        // The scope is written as a number, which parse() can read back even if no interface bears
        // that name.
        if (v6->sin6_scope_id != 0)
            text += "%" + std::to_string(v6->sin6_scope_id);
        return text + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return {};
}

uint16_t SocketAddress::port() const
{
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in const*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 const*>(&storage)->sin6_port);
    return 0;
}

bool SocketAddress::is_loopback() const
{
    if (family() == AF_INET)
        return (ntohl(reinterpret_cast<sockaddr_in const*>(&storage)->sin_addr.s_addr) >> 24) == 127;
    if (family() == AF_INET6) {
        auto const& address = reinterpret_cast<sockaddr_in6 const*>(&storage)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    }
    return false;
}

SocketAddress SocketAddress::unmapped() const
{
    auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&storage);
    if (family() != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
        return *this;
    SocketAddress result;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    v4->sin_family = AF_INET;
    // Both fields hold network byte order, so the port is copied without htons.
    v4->sin_port = v6->sin6_port;
    std::memcpy(&v4->sin_addr, &v6->sin6_addr.s6_addr[12], 4);
    result.length = sizeof(sockaddr_in);
    return result;
}

SocketAddress SocketAddress::to_ipv6_mapped() const
{
    if (family() != AF_INET)
        return *this;
    auto const* v4 = reinterpret_cast<sockaddr_in const*>(&storage);
    SocketAddress result;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = v4->sin_port;
    // Bytes 0 to 9 are already zero from the storage's initializer; with these two they make the
    // ::ffff:0:0/96 prefix, and the IPv4 address fills the last four.
    v6->sin6_addr.s6_addr[10] = 0xff;
    v6->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    result.length = sizeof(sockaddr_in6);
    return result;
}

// Fields are compared, not raw storage, so length, padding and scope id play no part: fe80::1%1
// and fe80::1%2 with the same port are equal.
bool SocketAddress::operator==(SocketAddress const& other) const
{
    if (family() != other.family() || port() != other.port())
        return false;
    if (family() == AF_INET)
        return reinterpret_cast<sockaddr_in const*>(&storage)->sin_addr.s_addr
            == reinterpret_cast<sockaddr_in const*>(&other.storage)->sin_addr.s_addr;
    if (family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<sockaddr_in6 const*>(&storage)->sin6_addr,
                   &reinterpret_cast<sockaddr_in6 const*>(&other.storage)->sin6_addr, sizeof(in6_addr))
            == 0;
    return false;
}

} // namespace p2p
