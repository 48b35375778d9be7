/*
 * Exercises the STUN codec in both directions. Hand-made bytes go through parse and
 * parse_channel_data to pin down the wire format, while messages made with Builder are parsed back
 * and compared field by field. Parsing and key checking are separate steps: a message with an
 * altered value still parses, and integrity_matches is what tells it apart. Damaged messages and
 * frames must come back as an empty result.
 */
#include "src/platform/p2p/stun.h"

#include <gtest/gtest.h>

#include <cstring>

namespace p2p::stun {
namespace {

// The transaction and XORed values of the sample responses published with
// STUN's test vectors (192.0.2.1:32853 and 2001:db8:1234:5678:11:2233:4455:6677).
constexpr TransactionId sample_transaction { 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae };

// Wraps one attribute in a Binding success response that carries the sample transaction. No
// padding is added, so value must already be a multiple of four bytes long, as the 8 and 20 byte
// values here are. Both lengths are written as a single low byte, which limits the body to 255
// bytes.
std::vector<uint8_t> success_with(uint16_t type, std::vector<uint8_t> value)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(64);
    for (uint8_t byte : { 0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42 })
        bytes.push_back(byte);
    for (uint8_t byte : sample_transaction)
        bytes.push_back(byte);
    bytes.push_back(static_cast<uint8_t>(type >> 8));
    bytes.push_back(static_cast<uint8_t>(type));
    bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(value.size()));
    for (uint8_t byte : value)
        bytes.push_back(byte);
    // The length field does not count the header: an 8 byte value gives 4 + 8 = 12.
    bytes[3] = static_cast<uint8_t>(bytes.size() - header_size);
    return bytes;
}

TEST(StunTest, DecodesThePublishedXorAddresses)
{
    // Port and IPv4 address are XORed with the magic cookie 0x2112a442: 0xa147 ^ 0x2112 = 0x8055,
    // which is 32853, and 0xe1 ^ 0x21 = 0xc0, which is 192.
    auto v4 = success_with(attr::xor_mapped_address, { 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43 });
    auto message = parse(v4);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, Method::Binding);
    EXPECT_EQ(message->kind, Class::Success);
    EXPECT_EQ(message->transaction, sample_transaction);
    EXPECT_EQ(message->xor_address(attr::xor_mapped_address)->to_text(), "192.0.2.1:32853");

    // Beyond its first four bytes an IPv6 address is masked with the transaction id, so this case
    // also depends on sample_transaction: 0xa5 ^ 0xb7 = 0x12.
    auto v6 = success_with(attr::xor_mapped_address, { 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3,
                                                         0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9 });
    message = parse(v6);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->xor_address(attr::xor_mapped_address)->to_text(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
}

TEST(StunTest, BuiltMessagesRoundTripWithIntegrityAndFingerprint)
{
    auto id = new_transaction_id();
    auto peer = SocketAddress::parse("203.0.113.10:50001")->to_ipv6_mapped();
    auto peer6 = *SocketAddress::parse("[2001:db8::7]:9");
    auto key = long_term_key("user", "lab.test", "secret");
    // The channel sits in the upper 16 bits of its attribute, so 0x40010000 means channel 0x4001.
    auto bytes = Builder(Method::ChannelBind, Class::Request, id)
                     .add_u32(attr::channel_number, 0x40010000)
                     .add_xor_address(attr::xor_peer_address, peer)
                     .add_xor_address(attr::xor_relayed_address, peer6)
                     .add_text(attr::username, "user")
                     .finish(key);
    ASSERT_TRUE(looks_like_stun(bytes));
    auto message = parse(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->method, Method::ChannelBind);
    EXPECT_EQ(message->kind, Class::Request);
    EXPECT_EQ(message->transaction, id);
    // A mapped IPv4 address goes on the wire as plain IPv4.
    auto decoded = message->xor_address(attr::xor_peer_address);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->family(), AF_INET);
    EXPECT_EQ(decoded->to_text(), "203.0.113.10:50001");
    EXPECT_EQ(message->xor_address(attr::xor_relayed_address), peer6);
    EXPECT_EQ(message->u32(attr::channel_number), 0x40010000u);
    EXPECT_EQ(message->text(attr::username), "user");
    EXPECT_TRUE(message->integrity_matches(key));
    EXPECT_FALSE(message->integrity_matches(long_term_key("user", "lab.test", "guess")));
    ASSERT_TRUE(message->find(attr::fingerprint));
    EXPECT_EQ(message->attributes.back().type, attr::fingerprint);

    // Any changed byte before the integrity breaks it.
    auto tampered = bytes;
    // Byte 26 lies behind the 20 byte header and the first attribute's 4 byte header, inside the
    // channel number's value. Types and lengths stay intact, so the message must still parse.
    tampered[26] ^= 1;
    auto changed = parse(tampered);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->integrity_matches(key));
}

TEST(StunTest, ErrorCodesAndAttributesAfterIntegrityAreReadAsTheProtocolSays)
{
    auto id = new_transaction_id();
    // The code is split into hundreds and remainder: 4 * 100 + 38 = 438.
    auto bytes = Builder(Method::Allocate, Class::Error, id)
                     .add(attr::error_code, std::vector<uint8_t> { 0, 0, 4, 38 })
                     .add_text(attr::nonce, "n1")
                     .finish(long_term_key("u", "r", "p"), false);
    // An attribute smuggled in after MESSAGE-INTEGRITY is not believed.
    std::vector<uint8_t> extra { 0x00, 0x15, 0x00, 0x02, 'n', '2', 0, 0 };
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The header length has to take in the appended bytes, so that the second nonce counts as part
    // of the message.
    bytes[3] = static_cast<uint8_t>(bytes.size() - header_size);
    auto message = parse(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, Class::Error);
    EXPECT_EQ(message->error_code(), 438);
    EXPECT_EQ(message->text(attr::nonce), "n1");
}

TEST(StunTest, RefusesMalformedDatagrams)
{
    auto good = Builder(Method::Binding, Class::Request, new_transaction_id()).add_text(attr::software, "x").finish();
    ASSERT_TRUE(parse(good));
    auto with = [&](size_t at, uint8_t value) {
        auto bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        char const* what;
        std::vector<uint8_t> bytes;
    };
    // Each case departs from the good message in one way. Bytes 0x41 and 0xc0 set one or both of
    // the top two bits, which are zero in STUN; byte 23 is the low length byte of the first
    // attribute, and 255 exceeds the body.
    std::vector<Case> cases {
        { "empty", {} },
        { "header only, cut", std::vector<uint8_t>(good.begin(), good.begin() + 19) },
        { "body cut", std::vector<uint8_t>(good.begin(), good.end() - 4) },
        { "no magic cookie", with(4, 0x22) },
        { "QUIC short header", with(0, 0x41) },
        { "QUIC long header", with(0, 0xc0) },
        { "length not a multiple of four", with(3, static_cast<uint8_t>(good[3] - 1)) },
        { "attribute runs past the end", with(23, 0xff) },
    };
    for (auto const& c : cases)
        EXPECT_FALSE(parse(c.bytes)) << c.what;
}

TEST(StunTest, ChannelDataFramesAreBoundsChecked)
{
    std::vector<uint8_t> frame(4 + 5, 7);
    write_channel_header(frame.data(), 0x4001, 5);
    auto parsed = parse_channel_data(frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->channel, 0x4001);
    EXPECT_EQ(parsed->data.size(), 5u);
    // Padding after the data is allowed.
    frame.resize(12, 0);
    EXPECT_TRUE(parse_channel_data(frame));

    // Here 200 bytes are claimed with 8 present, and 0x3fff is one below the lowest channel,
    // 0x4000. The two byte frame further down cannot hold the 4 byte header.
    std::vector<uint8_t> long_claim(frame);
    write_channel_header(long_claim.data(), 0x4001, 200);
    std::vector<uint8_t> out_of_range(frame);
    write_channel_header(out_of_range.data(), 0x5000, 5);
    std::vector<uint8_t> below(frame);
    write_channel_header(below.data(), 0x3fff, 5);
    for (auto const& bad : { long_claim, out_of_range, below, std::vector<uint8_t> { 0x40, 0x01 } })
        EXPECT_FALSE(parse_channel_data(bad));
}

} // namespace
} // namespace p2p::stun
