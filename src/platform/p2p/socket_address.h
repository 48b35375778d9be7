#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"

#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace p2p {

// An IPv4 or IPv6 address with a port, written "192.0.2.1:4433" or
// "[2001:db8::1]:4433" in text.
struct SocketAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;

    static base::Result<SocketAddress, P2pError> parse(std::string_view text);
    static SocketAddress from_sockaddr(sockaddr const* address, socklen_t length);

    std::string to_text() const;
    int family() const { return storage.ss_family; }
    uint16_t port() const;
    bool is_loopback() const;
    // The same address as an IPv6 socket address (IPv4 becomes IPv4-mapped),
    // the form a dual-stack socket sends to and receives from.
    SocketAddress to_ipv6_mapped() const;
    // The reverse: an IPv4-mapped IPv6 address as plain IPv4, others as they are.
    SocketAddress unmapped() const;
    sockaddr const* sockaddr_ptr() const { return reinterpret_cast<sockaddr const*>(&storage); }
    sockaddr* sockaddr_ptr() { return reinterpret_cast<sockaddr*>(&storage); }

    bool operator==(SocketAddress const& other) const;
};

} // namespace p2p
