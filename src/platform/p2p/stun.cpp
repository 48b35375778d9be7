/*
 * Reads and writes STUN messages and TURN ChannelData frames in network byte order. parse() turns
 * a datagram into a Message whose attributes are views into it; the typed getters look them up
 * through find(), while integrity_matches() recomputes the HMAC over the original bytes. Builder
 * goes the other way, appending attributes to one buffer. Its finish() sets the header's length
 * before each checksum is taken, since sender and receiver must hash the same header.
 */
#include "src/platform/p2p/stun.h"

#include <cstring>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <zlib.h>

namespace p2p::stun {

namespace {

constexpr uint32_t fingerprint_xor = 0x5354554E;
constexpr size_t integrity_size = 20;

uint16_t read16(uint8_t const* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t read32(uint8_t const* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

void set16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The message type packs the method's twelve bits around the class's two.
uint16_t message_type(Method method, Class kind)
{
    auto m = static_cast<uint16_t>(method);
    auto c = static_cast<uint16_t>(kind);
    // Class bit 0 lands on bit 4 and class bit 1 on bit 8, with the method split around them:
    // Allocate (0x003) with Error (3) gives 0x0003 | 0x0010 | 0x0100 = 0x0113.
    return static_cast<uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) | ((c & 1) << 4)
        | ((c & 2) << 7));
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t padded(size_t length)
{
    return (length + 3) & ~size_t(3);
}

} // namespace

TransactionId new_transaction_id()
{
    TransactionId id {};
    if (gnutls_rnd(GNUTLS_RND_NONCE, id.data(), id.size()) != 0) {
        // A predictable id only weakens matching against forged answers; the
        // answers that matter also carry MESSAGE-INTEGRITY.
        for (auto& byte : id)
            byte = static_cast<uint8_t>(std::rand());
    }
    return id;
}

bool looks_like_stun(std::span<uint8_t const> datagram)
{
    // The size test must come first, because the reads after it reach up to byte 7.
    return datagram.size() >= header_size && (datagram[0] & 0xC0) == 0 && read32(datagram.data() + 4) == magic_cookie
        && (read16(datagram.data() + 2) & 3) == 0;
}

std::optional<Message> parse(std::span<uint8_t const> datagram)
{
    if (!looks_like_stun(datagram))
        return std::nullopt;
    size_t length = read16(datagram.data() + 2);
    if (header_size + length > datagram.size())
        return std::nullopt;
    Message message;
    // The header's length leaves out the 20 header bytes; whatever follows the stated end in the
    // datagram is left out of the message.
    message.bytes = datagram.first(header_size + length);
    uint16_t type = read16(datagram.data());
    // Undoes message_type(): 0x0113 gives class 1 | 2 = 3 and method 0x003. A method number
    // outside the enum is kept as it is, so callers must expect values with no name.
    message.kind = static_cast<Class>(((type >> 4) & 1) | ((type >> 7) & 2));
    message.method = static_cast<Method>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
    std::memcpy(message.transaction.data(), datagram.data() + 8, message.transaction.size());
    size_t at = header_size;
    size_t end = header_size + length;
    while (at < end) {
        if (end - at < 4)
            return std::nullopt;
        uint16_t attribute_type = read16(datagram.data() + at);
        size_t attribute_length = read16(datagram.data() + at + 2);
        // The padding must fit as well as the value, so a five-byte value needs 4 + 8 bytes and
        // `at` can't pass `end`. The subtraction can't wrap, as four bytes were checked for above.
        if (padded(attribute_length) > end - at - 4)
            return std::nullopt;
        // The stored offset is that of the attribute's four-byte header, with the value four bytes
        // further on; integrity_matches() needs it as the end of the bytes the digest covers.
        message.attributes.push_back({ attribute_type, at, datagram.subspan(at + 4, attribute_length) });
        at += 4 + padded(attribute_length);
    }
    return message;
}

// Gives the first attribute of the type, so later duplicates go unseen. The type is compared
// before the stop at MESSAGE-INTEGRITY, which lets that attribute itself be found. The pointer
// leads into `attributes` and lasts only while that vector is unchanged.
Attribute const* Message::find(uint16_t type) const
{
    for (auto const& attribute : attributes) {
        // Anything after MESSAGE-INTEGRITY but FINGERPRINT is to be ignored.
        if (attribute.type == type)
            return &attribute;
        if (attribute.type == attr::message_integrity && type != attr::fingerprint)
            return nullptr;
    }
    return nullptr;
}

std::optional<SocketAddress> Message::xor_address(uint16_t type) const
{
    auto const* attribute = find(type);
    if (!attribute || attribute->value.size() < 4)
        return std::nullopt;
    auto const* value = attribute->value.data();
    uint8_t family = value[1];
    // Only the cookie's upper half masks the port: 0x3043 on the wire ^ 0x2112 = 0x1151, port
    // 4433.
    uint16_t port = static_cast<uint16_t>(read16(value + 2) ^ (magic_cookie >> 16));
    SocketAddress address;
    // The size must fit the family exactly: four leading bytes plus 4 for IPv4 or 16 for IPv6. An
    // address of 0xE112A643 on the wire ^ 0x2112A442 is 0xC0000201, 192.0.2.1.
    if (family == 0x01 && attribute->value.size() == 8) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        uint32_t ip = read32(value + 4) ^ magic_cookie;
        v4->sin_addr.s_addr = htonl(ip);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    if (family == 0x02 && attribute->value.size() == 20) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        uint8_t mask[16];
        for (int i = 0; i < 4; ++i)
            mask[i] = static_cast<uint8_t>(magic_cookie >> (24 - 8 * i));
        // The 16-byte IPv6 mask is the cookie followed by the transaction id, so the result
        // depends on the message's own id.
        std::memcpy(mask + 4, transaction.data(), transaction.size());
        for (int i = 0; i < 16; ++i)
            v6->sin6_addr.s6_addr[i] = value[4 + i] ^ mask[i];
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

std::optional<uint32_t> Message::u32(uint16_t type) const
{
    auto const* attribute = find(type);
    if (!attribute || attribute->value.size() != 4)
        return std::nullopt;
    return read32(attribute->value.data());
}

std::optional<std::string> Message::text(uint16_t type) const
{
    auto const* attribute = find(type);
    if (!attribute)
        return std::nullopt;
    return std::string(reinterpret_cast<char const*>(attribute->value.data()), attribute->value.size());
}

std::optional<int> Message::error_code() const
{
    auto const* attribute = find(attr::error_code);
    if (!attribute || attribute->value.size() < 4)
        return std::nullopt;
    int error_class = attribute->value[2] & 0x07;
    int number = attribute->value[3];
    // Without the limit on the number, class 4 with number 150 would pass for 550.
    if (error_class < 3 || error_class > 6 || number > 99)
        return std::nullopt;
    return error_class * 100 + number;
}

bool Message::integrity_matches(std::span<uint8_t const> key) const
{
    Attribute const* integrity = nullptr;
    for (auto const& attribute : attributes) {
        if (attribute.type == attr::message_integrity) {
            integrity = &attribute;
            break;
        }
    }
    if (!integrity || integrity->value.size() != integrity_size)
        return false;
    // The digest covers the message up to the attribute, with the header's
    // length as if the attribute ended the message.
    std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(integrity->offset));
    // With the attribute at offset 60 the length becomes 60 + 4 + 20 - 20 = 64, whatever follows
    // it, such as FINGERPRINT. The change is made in a copy, as the datagram is read-only.
    set16(covered.data() + 2, static_cast<uint16_t>(integrity->offset + 4 + integrity_size - header_size));
    uint8_t digest[integrity_size];
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), covered.data(), covered.size(), digest) != 0)
        return false;
    // gnutls_memcmp takes the same time wherever the digests differ, so timing does not tell how
    // many bytes matched.
    return gnutls_memcmp(digest, integrity->value.data(), integrity_size) == 0;
}

Builder::Builder(Method method, Class kind, TransactionId const& transaction)
{
    m_bytes.reserve(128);
    put16(m_bytes, message_type(method, kind));
    // The length is a placeholder until finish() sets it.
    put16(m_bytes, 0);
    put32(m_bytes, magic_cookie);
    m_bytes.insert(m_bytes.end(), transaction.begin(), transaction.end());
}

// The length field holds the unpadded size, in 16 bits, so a value must stay under 65536 bytes.
// Padding the whole buffer pads the attribute, because the header is 20 bytes and each earlier
// attribute ended on a multiple of four.
Builder& Builder::add(uint16_t type, std::span<uint8_t const> value)
{
    put16(m_bytes, type);
    put16(m_bytes, static_cast<uint16_t>(value.size()));
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    m_bytes.resize(padded(m_bytes.size()), 0);
    return *this;
}

Builder& Builder::add_text(uint16_t type, std::string_view value)
{
    return add(type, { reinterpret_cast<uint8_t const*>(value.data()), value.size() });
}

Builder& Builder::add_u32(uint16_t type, uint32_t value)
{
    std::vector<uint8_t> bytes;
    put32(bytes, value);
    return add(type, bytes);
}

Builder& Builder::add_xor_address(uint16_t type, SocketAddress const& address)
{
    std::vector<uint8_t> value;
    value.push_back(0);
    uint16_t port = address.port() ^ static_cast<uint16_t>(magic_cookie >> 16);
    auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address.storage);
    bool mapped = address.family() == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
    if (address.family() == AF_INET || mapped) {
        uint32_t ip = 0;
        if (mapped)
            ip = read32(v6->sin6_addr.s6_addr + 12);
        else
            ip = ntohl(reinterpret_cast<sockaddr_in const*>(&address.storage)->sin_addr.s_addr);
        value.push_back(0x01);
        put16(value, port);
        put32(value, ip ^ magic_cookie);
    } else {
        // The storage is read as IPv6 here without a further check, so the address must be of one
        // of the two families.
        value.push_back(0x02);
        put16(value, port);
        uint8_t mask[16];
        for (int i = 0; i < 4; ++i)
            mask[i] = static_cast<uint8_t>(magic_cookie >> (24 - 8 * i));
        // The transaction id is read back from bytes 8 to 19 of the header the constructor wrote.
        std::memcpy(mask + 4, m_bytes.data() + 8, 12);
        for (int i = 0; i < 16; ++i)
            value.push_back(v6->sin6_addr.s6_addr[i] ^ mask[i]);
    }
    return add(type, value);
}

std::vector<uint8_t> Builder::finish(std::span<uint8_t const> integrity_key, bool fingerprint)
{
    if (!integrity_key.empty()) {
        // The length counts the attribute before it is added, as integrity_matches() expects: 60
        // bytes so far give 60 + 4 + 20 - 20 = 64.
        set16(m_bytes.data() + 2, static_cast<uint16_t>(m_bytes.size() + 4 + integrity_size - header_size));
        uint8_t digest[integrity_size] {};
        gnutls_hmac_fast(GNUTLS_MAC_SHA1, integrity_key.data(), integrity_key.size(), m_bytes.data(), m_bytes.size(),
            digest);
        add(attr::message_integrity, digest);
    }
    if (fingerprint) {
        // FINGERPRINT comes last because its CRC covers everything before it, MESSAGE-INTEGRITY
        // included; the 8 is its four-byte header and four-byte value.
        set16(m_bytes.data() + 2, static_cast<uint16_t>(m_bytes.size() + 8 - header_size));
        uint32_t crc = static_cast<uint32_t>(crc32(0, m_bytes.data(), static_cast<uInt>(m_bytes.size())));
        add_u32(attr::fingerprint, crc ^ fingerprint_xor);
    }
    // Matters when neither attribute was added; otherwise the length is already right.
    set16(m_bytes.data() + 2, static_cast<uint16_t>(m_bytes.size() - header_size));
    // The buffer is moved out, header included, so finish() may be called only once on a Builder.
    return std::move(m_bytes);
}

std::array<uint8_t, 16> long_term_key(std::string_view username, std::string_view realm, std::string_view password)
{
    std::string joined;
    joined.reserve(username.size() + realm.size() + password.size() + 2);
    joined.append(username).append(":").append(realm).append(":").append(password);
    std::array<uint8_t, 16> key {};
    gnutls_hash_fast(GNUTLS_DIG_MD5, joined.data(), joined.size(), key.data());
    return key;
}

std::optional<ChannelData> parse_channel_data(std::span<uint8_t const> datagram)
{
    if (datagram.size() < channel_header_size)
        return std::nullopt;
    uint16_t channel = read16(datagram.data());
    size_t length = read16(datagram.data() + 2);
    // A channel in this range has a first byte of 0x40 to 0x4F, which looks_like_stun() refuses,
    // so no datagram passes as both. The subtraction can't wrap after the size test above.
    if (channel < first_channel || channel > last_channel || length > datagram.size() - channel_header_size)
        return std::nullopt;
    return ChannelData { channel, datagram.subspan(channel_header_size, length) };
}

// `out` needs room for four bytes, and `length` must fit in 16 bits, since only its low half is
// written.
void write_channel_header(uint8_t* out, uint16_t channel, size_t length)
{
    set16(out, channel);
    set16(out + 2, static_cast<uint16_t>(length));
}

} // namespace p2p::stun
