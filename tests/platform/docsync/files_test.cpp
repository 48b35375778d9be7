/*
 * Checks how docsync keeps its device key and remembered peers on disk, and how it splits a typed
 * list of tickets. The file tests work in a directory of their own: they create or damage a file,
 * load it through the code under test, then look at both the result and what is left on disk.
 */
#include "src/platform/base/atomic_file.h"
#include "src/platform/docsync/device_key.h"
#include "src/platform/docsync/peer_book.h"
#include "src/platform/docsync/peer_tickets.h"
#include "src/platform/docsync/small_file.h"
#include "src/platform/p2p/secret_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace docsync {
namespace {

namespace fs = std::filesystem;

class SyncFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. The directory is only cleared here,
        // not created, so a test that writes into it directly has to create it first.
        m_dir = fs::temp_directory_path()
            / ("sync-files-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Generates a new key on each call, so two results are different peers even with the same
    // address.
    p2p::EndpointAddr make_addr(std::string const& ip) const
    {
        auto key = p2p::SecretKey::generate();
        EXPECT_TRUE(key);
        return { key->public_key(), { { p2p::TransportAddrKind::Ip, ip } } };
    }

    fs::path m_dir;
};

TEST_F(SyncFilesTest, DeviceKeyIsCreatedPrivateAndStable)
{
    // Neither this directory nor its parent exists yet, so the call has to create the path as well
    // as the key.
    auto first = load_or_create_device_key(m_dir / "nested");
    ASSERT_TRUE(first);
    struct stat info { };
    ASSERT_EQ(::stat((m_dir / "nested" / device_key_file).c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Widened by someone: still the same identity, narrowed again.
    ::chmod((m_dir / "nested" / device_key_file).c_str(), 0644);
    auto second = load_or_create_device_key(m_dir / "nested");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->public_key(), first->public_key());
    ASSERT_EQ(::stat((m_dir / "nested" / device_key_file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SyncFilesTest, DamagedKeyFileIsAnErrorAndLeftAlone)
{
    fs::create_directories(m_dir);
    // An empty file, a malformed key line, and two lines of 64 hex digits that do not form a valid
    // file. Replacing any of them with a new key would silently change the device's identity, so
    // each must give an error.
    for (std::string content : { std::string(""), std::string("vuma-sync-key 1\nzz\n"),
             std::string("vuma-sync-key 1\n") + std::string(64, 'a') + "\n" + std::string(64, 'b') + "\n" }) {
        ASSERT_TRUE(base::write_file_atomically(m_dir / device_key_file, content, { .mode = 0600 }));
        auto key = load_or_create_device_key(m_dir);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), SyncError::KeyFile);
        EXPECT_EQ(read_small_file(m_dir / device_key_file), content);
    }
}

TEST_F(SyncFilesTest, TicketListSplitsOnlyBetweenTickets)
{
    auto a = make_addr("127.0.0.1:4000");
    auto b = make_addr("[::1]:4001");
    b.addrs.push_back({ p2p::TransportAddrKind::Ip, "127.0.0.1:4001" });
    // The second ticket has two addresses and so holds commas of its own, which must not split it.
    // Blank items vanish without being rejected, and the repeated first ticket is listed once.
    auto parsed = parse_ticket_list(" " + a.to_json() + " ,\n" + b.to_json() + ",," + a.to_json() + ",not a ticket");
    ASSERT_EQ(parsed.peers.size(), 2u);
    EXPECT_EQ(parsed.peers[0], a);
    EXPECT_EQ(parsed.peers[1], b);
    ASSERT_EQ(parsed.rejected.size(), 1u);
    EXPECT_EQ(parsed.rejected[0], "not a ticket");
    EXPECT_TRUE(parse_ticket_list("").peers.empty());
}

TEST_F(SyncFilesTest, RememberedPeersSurviveARestart)
{
    auto a = make_addr("127.0.0.1:4000");
    auto b = make_addr("127.0.0.1:4001");
    fs::create_directories(m_dir);
    {
        auto book = PeerBook::load(m_dir);
        EXPECT_TRUE(book.peers().empty());
        EXPECT_EQ(book.remember(a), RememberOutcome::Updated);
        EXPECT_EQ(book.remember(a), RememberOutcome::Unchanged);
        EXPECT_EQ(book.remember(b), RememberOutcome::Updated);
        // Same key, new port: the entry is updated, not added, so two peers remain after the
        // reload and this one keeps its first place.
        auto moved = a;
        moved.addrs[0].value = "127.0.0.1:4100";
        EXPECT_EQ(book.remember(moved), RememberOutcome::Updated);
        ASSERT_TRUE(book.save());
    }
    // The first book is out of scope, so everything checked from here on was read back from the
    // file.
    auto book = PeerBook::load(m_dir);
    ASSERT_EQ(book.peers().size(), 2u);
    EXPECT_EQ(book.peers()[0].addrs[0].value, "127.0.0.1:4100");
    EXPECT_EQ(book.peers()[1], b);
}

TEST_F(SyncFilesTest, DamagedPeersFileIsMovedAsideNotOverwritten)
{
    fs::create_directories(m_dir);
    ASSERT_TRUE(base::write_file_atomically(m_dir / peers_file, "{\"peers\": [ broken", { .mode = 0600 }));
    auto book = PeerBook::load(m_dir);
    EXPECT_TRUE(book.peers().empty());
    // Saving after a damaged load is the step that could destroy the old text, so the book gets an
    // entry and is written before the .bad copy is checked.
    book.remember(make_addr("127.0.0.1:4000"));
    ASSERT_TRUE(book.save());
    EXPECT_EQ(read_small_file(m_dir / (std::string(peers_file) + ".bad")), "{\"peers\": [ broken");
    EXPECT_EQ(PeerBook::load(m_dir).peers().size(), 1u);
}

} // namespace
} // namespace docsync
