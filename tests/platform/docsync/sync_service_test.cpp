#include "src/platform/docsync/device_key.h"
#include "src/platform/docsync/peer_book.h"
#include "src/platform/docsync/small_file.h"
#include "src/platform/docsync/sync_connection_handler.h"
#include "src/platform/p2p/connection.h"
#include "src/platform/p2p/endpoint.h"
#include "tests/platform/docsync/sync_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace docsync {
namespace {

using testing::Replica;
using testing::ReplicaSet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void put_text(Replica& replica, std::string const& key, std::string const& text)
{
    ASSERT_TRUE(replica.document.put(crdt::ObjId::root(), key, text));
}

bool all_have(std::vector<Replica*> const& replicas, std::string const& key, std::string const& text)
{
    for (auto* replica : replicas) {
        if (replica->text_at(key) != text)
            return false;
    }
    return true;
}

bool converged(std::vector<Replica*> const& replicas)
{
    for (auto* replica : replicas) {
        if (replica->document.heads() != replicas.front()->document.heads())
            return false;
    }
    return true;
}

TEST(SyncService, MessagesReachEveryReplicaBothWays)
{
    ReplicaSet set("messages");
    auto& a = set.add();
    auto& b = set.add();
    auto& c = set.add();
    set.start(a, { &b, &c });
    set.start(b, { &a, &c });
    set.start(c, { &a, &b });
    std::vector<Replica*> all = { &a, &b, &c };

    put_text(a, "m_a", "hello from a");
    ASSERT_TRUE(set.run_until([&] { return all_have(all, "m_a", "hello from a"); }));
    put_text(c, "m_c", "hello from c");
    put_text(b, "m_b", "hello from b");
    ASSERT_TRUE(set.run_until([&] {
        return all_have(all, "m_b", "hello from b") && all_have(all, "m_c", "hello from c") && converged(all);
    }));
    // One session per pair, even though both sides of each pair dialled.
    EXPECT_TRUE(set.run_until([&] {
        return a.service->connected_peers().size() == 2 && b.service->connected_peers().size() == 2
            && c.service->connected_peers().size() == 2;
    }));
    EXPECT_EQ(a.service->stats().refused_peers, 0u);
    EXPECT_EQ(a.service->stats().dropped_peers, 0u);
}

// A and C know only B: what either writes reaches the other through B, and
// nothing is echoed back to where it came from.
TEST(SyncService, ChangesAreRelayedThroughAPeerInTheMiddle)
{
    ReplicaSet set("relay");
    auto& a = set.add();
    auto& b = set.add();
    auto& c = set.add();
    set.start(a, { &b });
    set.start(b, { &a, &c });
    set.start(c, { &b });
    std::vector<Replica*> all = { &a, &b, &c };
    // A and B dial each other, and so do B and C: until both dials of a pair
    // have ended, a pair may hold two sessions or swap one for the other,
    // and a change written then is rightly sent again on the session that
    // stays. Write only once each pair has settled on one session.
    auto settled = [&] {
        return a.service->connected_peers().size() == 1 && b.service->connected_peers().size() == 2
            && c.service->connected_peers().size() == 1;
    };
    ASSERT_TRUE(set.run_until(settled));
    set.run_until([] { return false; }, 1s);
    ASSERT_TRUE(settled());

    auto sent_before = a.service->stats().changes_sent;
    put_text(a, "m_a", "from a");
    put_text(c, "m_c", "from c");
    ASSERT_TRUE(set.run_until([&] { return converged(all) && all_have(all, "m_a", "from a"); }));
    EXPECT_EQ(c.text_at("m_a"), "from a");
    EXPECT_EQ(a.text_at("m_c"), "from c");
    set.run_until([] { return false; }, 200ms);
    // A sent its one change and, at most, nothing else back.
    EXPECT_EQ(a.service->stats().changes_sent - sent_before, 1u);
}

TEST(SyncService, ConcurrentEditsOfOneTextMerge)
{
    ReplicaSet set("concurrent");
    auto& a = set.add();
    auto& b = set.add();
    auto& c = set.add();
    set.start(a, { &b, &c });
    set.start(b, { &a, &c });
    set.start(c, { &a, &b });
    std::vector<Replica*> all = { &a, &b, &c };

    auto text = a.document.put_object(crdt::ObjId::root(), "m_1", crdt::ObjType::Text);
    ASSERT_TRUE(text);
    ASSERT_TRUE(a.document.splice_text(*text, 0, 0, "the quick fox"));
    ASSERT_TRUE(set.run_until([&] { return all_have(all, "m_1", "the quick fox"); }));

    // Every replica edits in the same frame, before seeing the others.
    auto text_on = [](Replica& replica) {
        return std::get<crdt::ObjRef>(*replica.document.get(crdt::ObjId::root(), "m_1")).id;
    };
    ASSERT_TRUE(crdt::splice_text_diffed(a.document, text_on(a), "The quick fox"));
    ASSERT_TRUE(crdt::splice_text_diffed(b.document, text_on(b), "the quick brown fox"));
    ASSERT_TRUE(crdt::splice_text_diffed(c.document, text_on(c), "the quick fox jumps"));
    ASSERT_TRUE(set.run_until([&] { return converged(all); }));
    EXPECT_TRUE(all_have(all, "m_1", "The quick brown fox jumps"));
}

TEST(SyncService, StoppedReplicaCatchesUpWithOnlyWhatItLacks)
{
    ReplicaSet set("catchup");
    auto& a = set.add();
    auto& b = set.add();
    set.start(a, { &b });
    set.start(b, { &a });
    for (int i = 0; i < 200; ++i)
        put_text(a, "history_" + std::to_string(i), std::string(100, 'h'));
    ASSERT_TRUE(set.run_until([&] { return converged({ &a, &b }); }));

    set.stop(b);
    std::size_t missing_bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        put_text(a, "m_" + std::to_string(i), "offline message " + std::to_string(i));
        a.frame(); // one change each, pushed to nobody
    }
    for (auto const& change : a.document.changes_since(b.document.heads()))
        missing_bytes += change.size();
    put_text(b, "m_b", "written while apart");
    b.document.commit();

    auto sent_before = a.service->stats();
    // Restarted without the list: the peer was remembered.
    set.start(b, {});
    ASSERT_TRUE(set.run_until([&] { return converged({ &a, &b }); }));
    EXPECT_EQ(b.text_at("m_999"), "offline message 999");
    EXPECT_EQ(a.text_at("m_b"), "written while apart");
    auto sent = a.service->stats();
    EXPECT_EQ(sent.changes_sent - sent_before.changes_sent, 1000u);
    EXPECT_LT(sent.bytes_sent - sent_before.bytes_sent, 2 * missing_bytes);
}

TEST(SyncService, UnknownKeyIsRefusedBeforeAnyData)
{
    ReplicaSet set("unknown");
    auto& a = set.add();
    auto& b = set.add();
    auto& stranger = set.add();
    set.start(a, { &b });
    set.start(b, { &a });
    // The stranger knows A's ticket, but A does not list it.
    set.start(stranger, { &a });
    put_text(a, "m_a", "private");
    put_text(stranger, "m_s", "intrusion");
    ASSERT_TRUE(set.run_until([&] { return a.service->stats().refused_peers > 0 && b.text_at("m_a") == "private"; }));
    set.run_until([] { return false; }, 500ms);
    EXPECT_EQ(a.text_at("m_s"), "");
    EXPECT_EQ(b.text_at("m_s"), "");
    EXPECT_EQ(stranger.text_at("m_a"), "");
    for (auto const& peer : a.service->connected_peers())
        EXPECT_NE(peer, stranger.service->public_key());
    // Nothing about the stranger was remembered.
    EXPECT_EQ(PeerBook::load(a.dir).peers().size(), 1u);
}

// A peer with an allowed key that speaks nonsense, at the stream level or
// as changes that do not decode.
class RawPeer : public p2p::ConnectionHandler {
public:
    explicit RawPeer(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    void on_established(p2p::Connection& connection) override
    {
        auto stream = connection.open_stream(p2p::StreamDirection::Unidirectional);
        if (stream)
            (void)connection.send(*stream, m_bytes);
    }
    void on_closed(p2p::Connection&, p2p::P2pError) override { *m_closed = true; }
    std::shared_ptr<std::atomic<bool>> closed() const { return m_closed; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);
};

TEST(SyncService, PeerSendingGarbageIsDisconnectedWithoutHarm)
{
    std::vector<std::uint8_t> bad_change_message = { 2, 5, 1, 3, 0xde, 0xad, 0xbf };
    struct Case {
        char const* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        { "random bytes", { 0x47, 0x45, 0x54, 0x20, 0x2f, 0x0d, 0x0a } },
        { "changes that do not decode", bad_change_message },
        { "oversized message", { 2, 0xff, 0xff, 0xff, 0xff, 0x0f } },
    };
    ReplicaSet set("garbage");
    auto& a = set.add();
    auto& b = set.add();
    auto& rogue = set.add();
    set.start(a, { &b, &rogue });
    set.start(b, { &a });
    put_text(a, "m_a", "before");
    ASSERT_TRUE(set.run_until([&] { return b.text_at("m_a") == "before"; }));
    auto heads_before = a.document.heads();

    auto rogue_key = load_or_create_device_key(rogue.dir);
    ASSERT_TRUE(rogue_key);
    auto runtime = p2p::Runtime::create(2);
    p2p::EndpointOptions options;
    options.scope = p2p::AddressScope::LoopbackOnly;
    auto endpoint = p2p::Endpoint::bind(*runtime, *rogue_key, options);
    ASSERT_TRUE(endpoint);
    auto a_addr = p2p::EndpointAddr::from_json(a.ticket());
    ASSERT_TRUE(a_addr);
    std::uint64_t dropped = a.service->stats().dropped_peers;
    for (auto const& c : cases) {
        auto handler = std::make_unique<RawPeer>(c.bytes);
        auto closed = handler->closed();
        (*endpoint)->connect(*a_addr, sync_protocol, std::move(handler));
        ASSERT_TRUE(set.run_until([&] { return closed->load() && a.service->stats().dropped_peers > dropped; }))
            << c.name;
        dropped = a.service->stats().dropped_peers;
        EXPECT_EQ(a.document.heads(), heads_before) << c.name;
    }
    // A keeps syncing with B.
    put_text(a, "m_a2", "after");
    ASSERT_TRUE(set.run_until([&] { return b.text_at("m_a2") == "after"; }));
    endpoint->reset();
}

TEST(SyncService, KeyAndTicketAreStableAcrossRestarts)
{
    ReplicaSet set("restart");
    auto& a = set.add();
    auto first_ticket = a.ticket();
    set.start(a, {});
    auto key = a.service->public_key();
    set.stop(a);
    set.start(a, {});
    EXPECT_EQ(a.service->public_key(), key);
    EXPECT_EQ(a.ticket(), first_ticket);
    EXPECT_EQ(a.service->ticket(), first_ticket);
}

// What is at `path`, down to the bytes and modes, to tell whether anything
// touched it.
std::string snapshot(fs::path const& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    auto kind_and_mode = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        return "file " + kind_and_mode + " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (S_ISDIR(info.st_mode)) {
        std::vector<std::string> entries;
        for (auto const& entry : fs::directory_iterator(path))
            entries.push_back(entry.path().filename().string() + "=" + snapshot(entry.path()));
        std::sort(entries.begin(), entries.end());
        std::string text = "dir " + kind_and_mode;
        for (auto const& entry : entries)
            text += "\n" + entry;
        return text;
    }
    return "other " + kind_and_mode;
}

// A damaged device key leaves sync off, says which file is at fault, and
// leaves the file exactly as it was: a new key would be a new identity that
// the peers refuse, and the old one may still be recoverable by hand.
TEST(SyncService, DamagedKeyFileLeavesSyncOffAndTheFileUntouched)
{
    ReplicaSet set("damaged-key");
    auto& replica = set.add();
    auto const key_path = replica.dir / device_key_file;
    auto valid = read_small_file(key_path);
    ASSERT_TRUE(valid);
    std::mt19937 random(20240611);
    std::string noise(300, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    auto write = [](fs::path const& path, std::string const& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    };
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> damage;
    };
    std::vector<Case> cases = {
        { "random bytes", [&](fs::path const& path) { write(path, noise); } },
        { "cut to 40 bytes", [&](fs::path const& path) { write(path, valid->substr(0, 40)); } },
        { "empty", [&](fs::path const& path) { write(path, ""); } },
        { "a directory",
            [&](fs::path const& path) {
                fs::create_directory(path);
                write(path / "notes", "the user's own file");
            } },
        // Reading one would wait for a writer forever.
        { "a named pipe", [](fs::path const& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
    };
    for (auto const& c : cases) {
        fs::remove_all(key_path);
        c.damage(key_path);
        auto before = snapshot(key_path);
        SyncOptions options;
        options.data_dir = replica.dir;
        options.scope = p2p::AddressScope::LoopbackOnly;
        {
            auto service = SyncService::create(options);
            ASSERT_FALSE(service) << c.name;
            EXPECT_EQ(service.error(), SyncError::KeyFile) << c.name;
            EXPECT_NE(describe(service.error(), replica.dir).find(key_path.string()), std::string::npos) << c.name;
        }
        EXPECT_EQ(snapshot(key_path), before) << c.name;
    }
}

} // namespace
} // namespace docsync
