#pragma once

// STUN messages (RFC 8489) with the TURN methods and attributes (RFC 8656)
// the endpoint's relay client uses, and TURN ChannelData framing. Parsing
// takes datagrams from anyone on the network: every length is checked and a
// malformed message is refused as a whole.

#include "src/platform/p2p/socket_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p2p::stun {

constexpr uint32_t magic_cookie = 0x2112A442;
constexpr size_t header_size = 20;

enum class Method : uint16_t {
    Binding = 0x001,
    Allocate = 0x003,
    Refresh = 0x004,
    Send = 0x006,
    Data = 0x007,
    CreatePermission = 0x008,
    ChannelBind = 0x009,
};

enum class Class : uint8_t {
    Request = 0,
    Indication = 1,
    Success = 2,
    Error = 3,
};

namespace attr {
constexpr uint16_t mapped_address = 0x0001;
constexpr uint16_t username = 0x0006;
constexpr uint16_t message_integrity = 0x0008;
constexpr uint16_t error_code = 0x0009;
constexpr uint16_t channel_number = 0x000C;
constexpr uint16_t lifetime = 0x000D;
constexpr uint16_t xor_peer_address = 0x0012;
constexpr uint16_t data = 0x0013;
constexpr uint16_t realm = 0x0014;
constexpr uint16_t nonce = 0x0015;
constexpr uint16_t xor_relayed_address = 0x0016;
constexpr uint16_t requested_transport = 0x0019;
constexpr uint16_t xor_mapped_address = 0x0020;
constexpr uint16_t software = 0x8022;
constexpr uint16_t fingerprint = 0x8028;
} // namespace attr

using TransactionId = std::array<uint8_t, 12>;

TransactionId new_transaction_id();

struct Attribute {
    uint16_t type = 0;
    // Where the value lies in the message the attribute was parsed from.
    size_t offset = 0;
    std::span<uint8_t const> value;
};

// A parsed message. Its attribute values point into the datagram it was
// parsed from, which must outlive it.
struct Message {
    Method method = Method::Binding;
    Class kind = Class::Request;
    TransactionId transaction {};
    std::span<uint8_t const> bytes;
    std::vector<Attribute> attributes;

    Attribute const* find(uint16_t type) const;
    std::optional<SocketAddress> xor_address(uint16_t type) const;
    std::optional<uint32_t> u32(uint16_t type) const;
    std::optional<std::string> text(uint16_t type) const;
    // The error class times 100 plus the number, e.g. 401.
    std::optional<int> error_code() const;
    // Whether MESSAGE-INTEGRITY is present and matches under `key`.
    bool integrity_matches(std::span<uint8_t const> key) const;
};

// Whether the datagram has a STUN header's shape: the first two bits zero,
// the magic cookie, a length that is a multiple of four. QUIC packets always
// have their second bit set, so the two never meet.
bool looks_like_stun(std::span<uint8_t const> datagram);
std::optional<Message> parse(std::span<uint8_t const> datagram);

// Builds one message. Attributes are added in order; finish() appends
// MESSAGE-INTEGRITY (when a key is given) and FINGERPRINT.
class Builder {
public:
    Builder(Method method, Class kind, TransactionId const& transaction);

    Builder& add(uint16_t type, std::span<uint8_t const> value);
    Builder& add_text(uint16_t type, std::string_view value);
    Builder& add_u32(uint16_t type, uint32_t value);
    // The address XORed with the cookie and transaction, as XOR-* attributes
    // carry it; an IPv4-mapped IPv6 address goes out as plain IPv4.
    Builder& add_xor_address(uint16_t type, SocketAddress const& address);
    std::vector<uint8_t> finish(std::span<uint8_t const> integrity_key = {}, bool fingerprint = true);

private:
    std::vector<uint8_t> m_bytes;
};

// The long-term credential key: MD5 of "username:realm:password".
std::array<uint8_t, 16> long_term_key(std::string_view username, std::string_view realm, std::string_view password);

// TURN ChannelData: a channel number in 0x4000..0x4FFF, a length, the data.
constexpr uint16_t first_channel = 0x4000;
constexpr uint16_t last_channel = 0x4FFF;
constexpr size_t channel_header_size = 4;

struct ChannelData {
    uint16_t channel = 0;
    std::span<uint8_t const> data;
};

// Refuses anything whose channel is out of range or whose length runs past
// the datagram; padding after the data is allowed.
std::optional<ChannelData> parse_channel_data(std::span<uint8_t const> datagram);
// Writes the four-byte header in front of `length` bytes of data.
void write_channel_header(uint8_t* out, uint16_t channel, size_t length);

} // namespace p2p::stun
