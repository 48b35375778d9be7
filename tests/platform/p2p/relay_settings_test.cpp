/*
 * Checks how relay URLs are parsed and how a comma-separated list of them is combined with a
 * credentials file. Loading returns the usable servers next to a list of problems in text, so one
 * bad entry does not cost the others.
 */
#include "src/platform/p2p/relay_settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace p2p {
namespace {

TEST(RelaySettingsTest, ParsesTheStandardUrlForms)
{
    struct Case {
        char const* url;
        RelayScheme scheme;
        char const* host;
        uint16_t port;
    };
    // Without a port, turn and stun get 3478 and turns gets 5349. The host loses its IPv6
    // brackets, while url keeps the text as given.
    for (auto const& c : std::vector<Case> {
             { "turn:203.0.113.10", RelayScheme::Turn, "203.0.113.10", 3478 },
             { "turn:relay.example:3479?transport=udp", RelayScheme::Turn, "relay.example", 3479 },
             { "turns:relay.example", RelayScheme::Turns, "relay.example", 5349 },
             { "stun:[2001:db8::1]:19302", RelayScheme::Stun, "2001:db8::1", 19302 },
             { "stun:[2001:db8::1]", RelayScheme::Stun, "2001:db8::1", 3478 },
         }) {
        auto server = parse_relay_url(c.url);
        ASSERT_TRUE(server) << c.url << ": " << server.error();
        EXPECT_EQ(server->scheme, c.scheme) << c.url;
        EXPECT_EQ(server->host, c.host) << c.url;
        EXPECT_EQ(server->port, c.port) << c.url;
        EXPECT_EQ(server->url, c.url);
    }
    // Port 0 and 70000 fall outside 1 to 65535. A transport is refused when it does not suit the
    // scheme, and so is a user name or password inside the URL.
    for (char const* bad : { "", "https://relay.example/", "turn:", "turn://relay.example", "turn:relay.example:",
             "turn:relay.example:0", "turn:relay.example:70000", "turn:relay.example?transport=tcp",
             "turns:relay.example?transport=udp", "stun:relay.example?transport=udp", "turn:[2001:db8::1",
             "turn:user:secret@relay.example" })
        EXPECT_FALSE(parse_relay_url(bad)) << bad;
}

TEST(RelaySettingsTest, CredentialsComeOnlyFromAPrivateFileAndAreNeverEchoed)
{
    test_support::TempDir dir;
    auto file = dir.path() / relay_credentials_file;
    {
        std::ofstream out(file);
        out << "# team relay\n\nturn:203.0.113.10:3478 alice s3cret\nturn:other.example bob\n";
    }
    ::chmod(file.c_str(), 0600);
    auto settings = load_relay_settings(
        "turn:203.0.113.10:3478, stun:203.0.113.10 ,turn:carol:hunter2@relay.example,bogus", file);
    ASSERT_EQ(settings.servers.size(), 2u);
    EXPECT_EQ(settings.servers[0].username, "alice");
    EXPECT_EQ(settings.servers[0].password, "s3cret");
    EXPECT_TRUE(settings.servers[1].username.empty());
    // The URL with credentials in it and the bogus one are refused, and the
    // short line in the file is reported by number.
    ASSERT_EQ(settings.problems.size(), 3u);
    for (auto const& problem : settings.problems) {
        EXPECT_EQ(problem.find("hunter2"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
    }
    // Comments and blank lines count towards the number, and problems from the file come after
    // those from the list.
    EXPECT_NE(settings.problems[2].find(":4:"), std::string::npos) << settings.problems[2];

    // Readable by others: ignored, and said so.
    ::chmod(file.c_str(), 0644);
    settings = load_relay_settings("turn:203.0.113.10:3478", file);
    ASSERT_EQ(settings.servers.size(), 1u);
    EXPECT_TRUE(settings.servers[0].password.empty());
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_NE(settings.problems[0].find("0600"), std::string::npos);

    // No file: servers without credentials, no complaint.
    settings = load_relay_settings("stun:203.0.113.10", dir.path() / "absent");
    EXPECT_EQ(settings.servers.size(), 1u);
    EXPECT_TRUE(settings.problems.empty());
}

} // namespace
} // namespace p2p
