/*
 * Sends the values that identify and locate a peer through their text forms and back, and checks
 * that malformed text is refused. Keys travel as hex, socket addresses as address and port, and a
 * whole EndpointAddr as a JSON ticket that joins a key to a list of typed address entries. The
 * ticket tests build on the other two, since a ticket's id is a key and its Ip entries have to
 * parse as socket addresses.
 */
#include "src/platform/p2p/endpoint_addr.h"
#include "src/platform/p2p/secret_key.h"
#include "src/platform/p2p/socket_address.h"

#include <gtest/gtest.h>

namespace p2p {
namespace {

TEST(PublicKeyTest, TextRoundTripsAndRejectsMalformedText)
{
    auto key = SecretKey::generate();
    ASSERT_TRUE(key);
    std::string text = key->public_key().to_text();
    EXPECT_EQ(text.size(), 64u);
    auto parsed = PublicKey::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, key->public_key());
    // In turn: no text, 63 digits, 65 digits, and 64 characters of which the first is not a hex
    // digit, so length and alphabet are tested apart.
    for (std::string bad : { std::string(), text.substr(1), text + "0", "g" + text.substr(1) })
        EXPECT_FALSE(PublicKey::parse(bad)) << bad;
}

TEST(SecretKeyTest, StoredKeyMustMatchItsPublicKey)
{
    auto first = SecretKey::generate();
    auto second = SecretKey::generate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->public_key(), second->public_key());
    EXPECT_TRUE(SecretKey::from_parts(first->seed(), first->public_key()));
    // Both halves are valid keys on their own; it is the pairing that must be refused.
    EXPECT_FALSE(SecretKey::from_parts(first->seed(), second->public_key()));
}

TEST(SocketAddressTest, ParsesAndFormatsBothFamilies)
{
    for (std::string text : { "127.0.0.1:4433", "[::1]:80", "[2001:db8::5]:65535", "0.0.0.0:0" }) {
        auto parsed = SocketAddress::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->to_text(), text);
    }
    // Ports end at 65535, an IPv6 address needs brackets because its own colons would hide where
    // the port begins, and a host name is not an address.
    for (std::string text :
        { "", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "::1:80", "[::1]80", "host:80", "[::1]:x", "1.2.3.4:-1" })
        EXPECT_FALSE(SocketAddress::parse(text)) << text;
    auto mapped = SocketAddress::parse("127.0.0.1:9")->to_ipv6_mapped();
    EXPECT_EQ(mapped.family(), AF_INET6);
    EXPECT_TRUE(mapped.is_loopback());
    // Mapping changes the family, but the address still counts as loopback and still prints in its
    // IPv4 form.
    EXPECT_EQ(mapped.to_text(), "127.0.0.1:9");
}

TEST(EndpointAddrTest, TicketJsonRoundTrips)
{
    EndpointAddr addr;
    addr.id = SecretKey::generate()->public_key();
    // The value of a Custom entry is itself JSON text and has to come back as the same string.
    addr.addrs = { { TransportAddrKind::Ip, "192.0.2.7:5000" }, { TransportAddrKind::Ip, "[::1]:5000" },
        { TransportAddrKind::Relay, "https://relay.example/" }, { TransportAddrKind::Custom, "{\"x\":1}" } };
    std::string json = addr.to_json();
    auto parsed = EndpointAddr::from_json(json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, addr);
    // The round trip alone would still pass if writer and reader changed their spelling together,
    // so the member names are checked in the text as well.
    EXPECT_NE(json.find("\"id\":\"" + addr.id.to_text() + "\""), std::string::npos);
    EXPECT_NE(json.find("{\"Ip\":\"192.0.2.7:5000\"}"), std::string::npos);
    EXPECT_NE(json.find("{\"Relay\":\"https://relay.example/\"}"), std::string::npos);
}

TEST(EndpointAddrTest, RejectsWhatIsNotAnAddress)
{
    // This id is well formed, as the accepted ticket at the end shows, so the cases that use it
    // fail because of their addrs.
    std::string id = std::string(64, 'a');
    for (std::string text : {
             std::string("sim://local"),
             std::string(""),
             std::string("[]"),
             std::string("{\"addrs\":[]}"),
             "{\"id\":\"" + id + "\"}",
             std::string("{\"id\":\"abc\",\"addrs\":[]}"),
             "{\"id\":\"" + id + "\",\"addrs\":{}}",
             "{\"id\":\"" + id + "\",\"addrs\":[{\"Ip\":\"nowhere\"}]}",
             "{\"id\":\"" + id + "\",\"addrs\":[{\"Ip\":5}]}",
             "{\"id\":\"" + id + "\",\"addrs\":[{\"Carrier\":\"pigeon\"}]}",
             "{\"id\":\"" + id + "\",\"addrs\":[{\"Ip\":\"1.2.3.4:5\",\"Relay\":\"x\"}]}",
             "{\"id\":\"" + id + "\",\"addrs\":[\"1.2.3.4:5\"]}",
         })
        EXPECT_FALSE(EndpointAddr::from_json(text)) << text;
    EXPECT_TRUE(EndpointAddr::from_json("{\"id\":\"" + id + "\",\"addrs\":[]}"));
}

TEST(EndpointAddrTest, RelayedAddressEntriesRoundTripAndOnlyWellFormedOnesCount)
{
    std::string id = std::string(64, 'b');
    auto relayed = SocketAddress::parse("203.0.113.10:50001");
    ASSERT_TRUE(relayed);
    EndpointAddr addr;
    addr.id = *PublicKey::parse(id);
    addr.addrs = { { TransportAddrKind::Ip, "203.0.113.21:4433" }, { TransportAddrKind::Relay, "turn:203.0.113.10:3478" },
        turn_relayed_entry(*relayed) };
    std::string json = addr.to_json();
    // The Custom value is embedded as an object, not as a quoted string.
    EXPECT_NE(json.find("{\"Custom\":{\"TurnRelayed\":\"203.0.113.10:50001\"}}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"Relay\":\"turn:203.0.113.10:3478\"}"), std::string::npos) << json;
    auto parsed = EndpointAddr::from_json(json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, addr);
    // Entries keep their order, so index 2 is the relayed one.
    EXPECT_EQ(turn_relayed_address(parsed->addrs[2]), *relayed);
    EXPECT_FALSE(turn_relayed_address(parsed->addrs[0]));
    EXPECT_FALSE(turn_relayed_address(parsed->addrs[1]));

    // Custom entries this version does not understand are carried, not used.
    for (std::string custom : { "{\"TurnRelayed\":\"nowhere\"}", "{\"TurnRelayed\":7}", "\"203.0.113.10:5\"",
             "{\"TurnRelayed\":\"203.0.113.10:5\",\"x\":1}", "{\"Other\":\"203.0.113.10:5\"}" }) {
        // The ticket as a whole must still parse; just the lookup of a relayed address comes back
        // empty.
        auto ticket = EndpointAddr::from_json("{\"id\":\"" + id + "\",\"addrs\":[{\"Custom\":" + custom + "}]}");
        ASSERT_TRUE(ticket) << custom;
        EXPECT_FALSE(turn_relayed_address(ticket->addrs[0])) << custom;
    }
}

} // namespace
} // namespace p2p
