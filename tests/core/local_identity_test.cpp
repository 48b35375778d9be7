/*
 * Tests how the local user gets an id, name, initials and colour, and how a live presence context
 * changes them later. Loading tries the runtime identity file first, then a peer id stored in the
 * data directory, then a hash of login and host, and in the end a random id. The loading tests
 * steer this through environment variables and files in a temporary directory. The remaining tests
 * cover the hash and name helpers on their own, and the updates made by apply_presence.
 */
#include "src/core/local_identity.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using core::LocalIdentity;
using core::LocalPresence;
using test_support::ScopedEnv;
using test_support::TempDir;
using ui::PresenceCtx;

namespace {

// Matches the whole string, so a stray line end fails. The 32 digits also tell a random id from a
// derived one, which has 16.
bool is_random_user_id(std::string const& id)
{
    return std::regex_match(id, std::regex("u_[0-9a-f]{32}"));
}

// Pads to 16 digits, so hashes with leading zeros keep their full length. The buffer holds those
// and the terminating null.
std::string fnv_hex(std::string_view key)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(core::fnv1a_64(key)));
    return buffer;
}

// User ids and colours are derived from this hash, so a change in its results would give people
// new ones. Empty input returns the hash's starting value.
TEST(Fnv1a, MatchesPublishedVectors)
{
    EXPECT_EQ(core::fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(core::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(core::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(NameFromLogin, CapitalisesThePiecesOfTheLoginName)
{
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> username;
        std::string expected;
    };
    // The login is split at dots, underscores, hyphens and white space, and only the first letter
    // of each piece changes: "mcDonald" keeps its inner capital. One letter may become two, as ß
    // does. When no piece is left, the name is "You".
    Case const cases[] = {
        { "ada.lovelace", std::nullopt, "Ada Lovelace" },
        { "a_b-c  d", std::nullopt, "A B C D" },
        { std::nullopt, std::nullopt, "You" },
        { std::nullopt, "grace", "Grace" },
        { "  \t ", "grace", "You" }, // USER is set, so USERNAME is not consulted
        { "._-", std::nullopt, "You" },
        { "  bob  ", std::nullopt, "Bob" },
        { "élodie.ßtraße", std::nullopt, "Élodie SStraße" },
        { "\xff\xfe", "linus", "Linus" }, // USER is not text
        { "mcDonald", std::nullopt, "McDonald" },
    };
    for (auto const& c : cases) {
        ScopedEnv env { { "USER", c.user }, { "USERNAME", c.username } };
        EXPECT_EQ(core::name_from_login(), c.expected) << c.user.value_or("(unset)");
    }
}

TEST(InitialsFor, FallsBackToYWhenTheNameHasNoInitials)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // Initials come from the first and last words, so "Mary Ann Smith" gives "MS" and the middle
    // name is dropped.
    Case const cases[] = {
        { "Ada Lovelace", "AL" }, { "Mary Ann Smith", "MS" }, { "élan vital", "ÉV" }, { "", "Y" }, { " \t ", "Y" },
        { "!!! ???", "Y" }, { "\xff\xfe", "Y" }, // invalid UTF-8 never yields broken text
    };
    for (auto const& c : cases)
        EXPECT_EQ(core::initials_for(c.name), c.expected) << c.name;
}

// Every test starts with no runtime identity and no login or host names; each
// sets what it needs.
class LoadLocalIdentity : public ::testing::Test {
protected:
    // Has to stay above `env`, which builds its paths from it: members are initialised in the
    // order of their declaration.
    TempDir dir;
    ScopedEnv env {
        { "XDG_RUNTIME_DIR", (dir / "runtime").string() },
        { "VUMA_CHAT_DATA", (dir / "data").string() },
        { "USER", std::nullopt },
        { "USERNAME", std::nullopt },
        { "HOSTNAME", std::nullopt },
    };
    // Names a file that doesn't exist, so the real machine's host name can't leak into a result.
    core::IdentitySources no_hostname_file { dir / "no-hostname" };

    // Only the runtime directory is made here. The data directory is left out, so the tests also
    // show that loading creates it when needed.
    void SetUp() override { std::filesystem::create_directory(dir / "runtime"); }

    // A data directory that can never be created: its parent is a file.
    void make_data_dir_unwritable()
    {
        // A file in place of the parent directory stops creation even for root, whom permission
        // bits wouldn't stop.
        test_support::write_file(dir / "file", "x");
        env.set("VUMA_CHAT_DATA", (dir / "file" / "data").string());
    }
};

TEST_F(LoadLocalIdentity, PrefersTheRuntimeIdentity)
{
    std::string key_hex;
    std::vector<std::uint8_t> key;
    for (int i = 0; i < 32; ++i) {
        // Fills the key with the bytes A0 to BF, all different, so the id shows exactly which part
        // of the key was used.
        key.push_back(static_cast<std::uint8_t>(0xA0 + i));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", 0xA0 + i);
        key_hex += digits;
    }
    test_support::write_file(dir / "runtime" / "vuma-identity.json",
        R"({"public_key":")" + key_hex + R"(","display_name":"  Ada Lovelace \n"})");

    auto identity = core::load_local_identity(no_hostname_file);
    // The id takes the first 8 of the 32 key bytes, written as 16 hex digits.
    EXPECT_EQ(identity.user_id, "u_a0a1a2a3a4a5a6a7");
    EXPECT_EQ(identity.display_name, "Ada Lovelace");
    EXPECT_EQ(identity.initials, "AL");
    // With a runtime identity the colour is hashed from the raw key bytes, not from the user id as
    // in the other cases.
    EXPECT_EQ(identity.color_idx, core::fnv1a_64(key) % 8);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "peer-id")) << "the runtime identity needs no peer id";
}

// The name is trimmed before it is judged, so three spaces count as no name. Only the name falls
// back to the login: the id still comes from the runtime key.
TEST_F(LoadLocalIdentity, BlankRuntimeNameFallsBackToTheLoginName)
{
    env.set("USER", "grace.hopper");
    test_support::write_file(dir / "runtime" / "vuma-identity.json",
        R"({"public_key":"0000000000000000000000000000000000000000000000000000000000000000","display_name":"   "})");
    auto identity = core::load_local_identity(no_hostname_file);
    EXPECT_EQ(identity.user_id, "u_0000000000000000");
    EXPECT_EQ(identity.display_name, "Grace Hopper");
    EXPECT_EQ(identity.initials, "GH");
}

// A key of three digits makes the whole file unusable. Loading carries on with the next source,
// and creates and stores a peer id.
TEST_F(LoadLocalIdentity, MalformedRuntimeIdentityFallsThroughToThePeerId)
{
    test_support::write_file(dir / "runtime" / "vuma-identity.json", R"({"public_key":"abc"})");
    auto identity = core::load_local_identity(no_hostname_file);
    EXPECT_TRUE(is_random_user_id(identity.user_id)) << identity.user_id;
    EXPECT_EQ(test_support::read_file(dir / "data" / "peer-id"), identity.user_id);
}

TEST_F(LoadLocalIdentity, CreatesThePeerIdOnceAndKeepsIt)
{
    env.set("USER", "ada");
    // Several levels of this path are missing, so loading has to create them all before it can
    // store the id.
    env.set("VUMA_CHAT_DATA", (dir / "deep" / "nested" / "data").string());
    auto first = core::load_local_identity(no_hostname_file);
    EXPECT_TRUE(is_random_user_id(first.user_id)) << first.user_id;
    EXPECT_EQ(test_support::read_file(dir / "deep" / "nested" / "data" / "peer-id"), first.user_id)
        << "the id alone, no line end";
    EXPECT_EQ(first.display_name, "Ada");
    EXPECT_EQ(first.initials, core::initials_for("Ada"));
    EXPECT_EQ(first.color_idx, core::fnv1a_64(first.user_id) % 8);

    // The second load has to find the stored id. A newly drawn one would make the user a stranger
    // to their own messages after a restart.
    auto second = core::load_local_identity(no_hostname_file);
    EXPECT_EQ(second.user_id, first.user_id);
}

// White space is trimmed from the value in memory only. The stored id needn't have the random form
// either: "u_abc123" is accepted as it is.
TEST_F(LoadLocalIdentity, ReadsAStoredPeerIdWithoutChangingTheFile)
{
    std::filesystem::create_directory(dir / "data");
    test_support::write_file(dir / "data" / "peer-id", "  u_abc123 \n");
    auto identity = core::load_local_identity(no_hostname_file);
    EXPECT_EQ(identity.user_id, "u_abc123");
    EXPECT_EQ(test_support::read_file(dir / "data" / "peer-id"), "  u_abc123 \n");
}

// A file that is empty, blank or not valid text counts as holding no id, and the new id overwrites
// it.
TEST_F(LoadLocalIdentity, ReplacesAPeerIdFileThatHoldsNoId)
{
    std::string const contents[] = { "", " \n\t ", "\xff\xfe\x00" };
    for (auto const& content : contents) {
        // Accepts a directory that already exists, as it does from the second round on.
        std::filesystem::create_directories(dir / "data");
        test_support::write_file(dir / "data" / "peer-id", content);
        auto identity = core::load_local_identity(no_hostname_file);
        EXPECT_TRUE(is_random_user_id(identity.user_id)) << identity.user_id;
        EXPECT_EQ(test_support::read_file(dir / "data" / "peer-id"), identity.user_id);
    }
}

// When no id can be stored, it still has to be the same on each start. Hashing "login@host" does
// that without a file.
TEST_F(LoadLocalIdentity, WithoutAWritableDataDirectoryDerivesTheIdFromLoginAndHost)
{
    make_data_dir_unwritable();
    test_support::write_file(dir / "hostname", "  file-host\n");
    core::IdentitySources hostname_file { dir / "hostname" };

    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> username;
        std::optional<std::string> hostname;
        core::IdentitySources sources;
        std::string key;
    };
    // An empty HOSTNAME is treated like an unset one, and the host name file is read and trimmed.
    // If only one half is known, the other stays empty around the "@", as in "ada@" or "@box".
    Case const cases[] = {
        { "ada", std::nullopt, "box", no_hostname_file, "ada@box" },
        { " ada ", std::nullopt, "box", no_hostname_file, " ada @box" }, // the login is used unchanged
        { std::nullopt, "grace", "box", no_hostname_file, "grace@box" },
        { "ada", std::nullopt, "", hostname_file, "ada@file-host" },
        { "ada", std::nullopt, std::nullopt, hostname_file, "ada@file-host" },
        { "ada", std::nullopt, std::nullopt, no_hostname_file, "ada@" },
        { std::nullopt, std::nullopt, "box", no_hostname_file, "@box" },
    };
    for (auto const& c : cases) {
        // Overrides the fixture's variables for one round only. It is destroyed at the end of the
        // round, before the next case sets its own.
        ScopedEnv case_env { { "USER", c.user }, { "USERNAME", c.username }, { "HOSTNAME", c.hostname } };
        auto first = core::load_local_identity(c.sources);
        auto second = core::load_local_identity(c.sources);
        EXPECT_EQ(first.user_id, "u_" + fnv_hex(c.key)) << c.key;
        EXPECT_EQ(second.user_id, first.user_id) << c.key;
        EXPECT_EQ(first.display_name, core::name_from_login());
        EXPECT_EQ(first.color_idx, core::fnv1a_64(first.user_id) % 8);
    }
}

// With neither login nor host, the key would be a bare "@" for everyone in that position, and they
// would all share one id. A random id is used instead, at the price of changing on each start.
TEST_F(LoadLocalIdentity, WithoutAnyNameTheIdIsNewOnEveryStart)
{
    make_data_dir_unwritable();
    test_support::write_file(dir / "empty-hostname", " \n");
    // A missing host name file and a blank one have to behave alike.
    for (auto const& sources : { no_hostname_file, core::IdentitySources { dir / "empty-hostname" } }) {
        std::set<std::string> ids;
        for (int i = 0; i < 4; ++i) {
            auto identity = core::load_local_identity(sources);
            EXPECT_TRUE(is_random_user_id(identity.user_id)) << identity.user_id;
            EXPECT_EQ(identity.display_name, "You");
            EXPECT_LT(identity.color_idx, 8);
            ids.insert(identity.user_id);
        }
        EXPECT_EQ(ids.size(), 4u);
    }
}

// Starts from a consistent identity: the colour is worked out from the id, just as loading does
// it.
LocalPresence presence_of(std::string user_id)
{
    LocalPresence presence;
    presence.identity.user_id = std::move(user_id);
    presence.identity.display_name = "Ada";
    presence.identity.initials = "A";
    presence.identity.color_idx = core::color_index_for(presence.identity.user_id);
    return presence;
}

// Makes a context that carries nothing but an id: no session name and no peers.
PresenceCtx self_id(std::string id)
{
    return PresenceCtx(std::move(id), std::nullopt, {});
}

// Each change of id puts the previous one among the aliases, so that messages written under it
// still count as the user's own.
TEST(ApplyPresence, KeepsEarlierIdsAsAliasesOnce)
{
    auto presence = presence_of("u_x");
    core::apply_presence(presence, self_id("u_a"));
    core::apply_presence(presence, self_id("u_b"));
    EXPECT_EQ(presence.identity.user_id, "u_b");
    EXPECT_EQ(presence.alias_ids, (std::vector<std::string> { "u_x", "u_a" }));
    EXPECT_EQ(presence.identity.color_idx, core::fnv1a_64("u_b") % 8);

    // Going back to u_x adds u_b, the id just left. u_x stays in the list although it is current
    // again, and isn't added twice.
    core::apply_presence(presence, self_id("u_x"));
    EXPECT_EQ(presence.identity.user_id, "u_x");
    EXPECT_EQ(presence.alias_ids, (std::vector<std::string> { "u_x", "u_a", "u_b" }));

    core::apply_presence(presence, self_id("u_x"));
    EXPECT_EQ(presence.alias_ids.size(), 3u) << "the same id again changes nothing";

    for (auto const* id : { "u_x", "u_a", "u_b" })
        EXPECT_TRUE(presence.is_local_user(id)) << id;
    EXPECT_FALSE(presence.is_local_user("u_c"));
    EXPECT_FALSE(presence.is_local_user("U_X")) << "ids compare byte for byte";
    EXPECT_FALSE(presence.is_local_user(""));
}

// An empty id in the context means that the session has none, so the user id stays and no alias is
// added. A new name brings new initials with it.
TEST(ApplyPresence, FollowsTheSessionName)
{
    auto presence = presence_of("u_x");
    core::apply_presence(presence, PresenceCtx("", std::string("Grace Hopper"), {}));
    EXPECT_EQ(presence.identity.display_name, "Grace Hopper");
    EXPECT_EQ(presence.identity.initials, "GH");
    EXPECT_EQ(presence.identity.user_id, "u_x");
    EXPECT_TRUE(presence.alias_ids.empty());

    core::apply_presence(presence, PresenceCtx("", std::string("  "), {}));
    EXPECT_EQ(presence.identity.display_name, "Grace Hopper") << "a blank session name is no name";
}

// Own identity and peers are treated differently: missing values leave the identity alone, while
// the peer maps are rebuilt from each context and so end up empty here.
TEST(ApplyPresence, EmptyContextKeepsTheIdentityAndForgetsPeers)
{
    auto presence = presence_of("u_x");
    presence.peer_names["u_p"] = "Pat";
    presence.peer_colors["u_p"] = {};
    auto before = presence.identity;
    core::apply_presence(presence, PresenceCtx::empty());
    EXPECT_EQ(presence.identity.user_id, before.user_id);
    EXPECT_EQ(presence.identity.display_name, before.display_name);
    EXPECT_EQ(presence.identity.initials, before.initials);
    EXPECT_EQ(presence.identity.color_idx, before.color_idx);
    EXPECT_TRUE(presence.alias_ids.empty());
    EXPECT_TRUE(presence.peer_names.empty());
    EXPECT_TRUE(presence.peer_colors.empty());
}

TEST(ApplyPresence, TracksNamedPeersOnly)
{
    auto presence = presence_of("u_x");
    // Seeds a peer that the new context doesn't list, to show that old entries are removed and not
    // merged.
    presence.peer_names["u_gone"] = "Gone";
    presence.peer_colors["u_gone"] = {};
    auto const teal = ui::Color::rgb(0x008080);
    PresenceCtx ctx("", std::nullopt,
        { { "u_p", "  Pat \n", teal }, { "u_blank", " \t", std::nullopt }, { "u_q", "Quinn", std::nullopt } });

    core::apply_presence(presence, ctx);
    // Names are trimmed, and a peer whose name is blank is left out of both maps. A named peer
    // without a colour of its own, like u_q, gets the default for its id.
    EXPECT_EQ(presence.peer_names, (std::map<std::string, std::string> { { "u_p", "Pat" }, { "u_q", "Quinn" } }));
    ASSERT_EQ(presence.peer_colors.size(), 2u);
    EXPECT_EQ(presence.peer_colors.at("u_p"), teal);
    EXPECT_EQ(presence.peer_colors.at("u_q"), ui::presence::user_color("u_q")) << "one colouring for everyone";
    EXPECT_FALSE(presence.peer_colors.contains("u_blank"));
    EXPECT_FALSE(presence.peer_colors.contains("u_gone"));
}

TEST(PresenceCtx, DefaultColoursAreStablePerPerson)
{
    auto ctx = PresenceCtx::empty();
    EXPECT_EQ(ctx.color_for("u_p"), ctx.color_for("u_p"));
    // The colours are stored as tuples of their channels, which std::set can put in order.
    std::set<std::tuple<float, float, float>> colours;
    for (int i = 0; i < 64; ++i) {
        auto colour = ctx.color_for("u_" + std::to_string(i));
        colours.insert({ colour.r, colour.g, colour.b });
    }
    // The bound is loose on purpose of the check: different ids may share a colour, but 64 of them
    // mustn't fall on just a few.
    EXPECT_GT(colours.size(), 4u);
}

} // namespace
