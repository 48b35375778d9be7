#include "src/platform/docsync/sync_hub.h"
#include "src/platform/docsync/sync_service.h"
#include "tests/platform/docsync/sync_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace docsync {
namespace {

using namespace std::chrono_literals;

pid_t spawn_peer(std::vector<std::string> args)
{
    args.insert(args.begin(), SYNC_PEER_PATH);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, SYNC_PEER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// The exit status, or -1 when it ran past the timeout (it is then killed).
int wait_for(pid_t pid, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(SyncProcesses, TwoProcessesExchangeMessages)
{
    testing::ReplicaSet set("processes");
    // Identities first, so that each side can list the other's ticket; the
    // processes reuse the keys and ports.
    auto& a = set.add();
    auto& b = set.add();
    pid_t first = spawn_peer({ a.dir.string(), b.ticket(), "hello from a", "hello from b" });
    pid_t second = spawn_peer({ b.dir.string(), a.ticket(), "hello from b", "hello from a" });
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_for(first, 40s), 0);
    EXPECT_EQ(wait_for(second, 40s), 0);
}

// A peer process that is killed, as by a crash, when it goes out of scope.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args)
        : m_pid(spawn_peer(std::move(args)))
    {
    }
    ~PeerProcess() { kill(); }
    PeerProcess(PeerProcess const&) = delete;
    PeerProcess& operator=(PeerProcess const&) = delete;

    bool started() const { return m_pid > 0; }
    void kill()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

bool has_value(testing::Replica const& replica, std::string const& expected)
{
    for (auto const& [key, value] : replica.document.map_entries(crdt::ObjId::root())) {
        if (auto const* text = std::get_if<std::string>(&value); text && *text == expected)
            return true;
    }
    return false;
}

p2p::PublicKey key_of(testing::Replica const& replica)
{
    auto addr = p2p::EndpointAddr::from_json(replica.ticket());
    return addr ? addr->id : p2p::PublicKey {};
}

// A replica killed mid-session (no close reaches its peer) and started again
// on the same data directory is back within moments, whichever of the two
// keys sorts lower. Its peer still holds the dead session until the QUIC idle
// timeout (20 s), so the restarted replica's new connection has to win.
TEST(SyncProcesses, KilledReplicaIsBackSoonAfterARestart)
{
    struct Case {
        char const* name;
        bool restarted_sorts_lower;
    };
    for (auto const& c : { Case { "restarted key sorts higher", false }, Case { "restarted key sorts lower", true } }) {
        testing::ReplicaSet set(std::string("restart-") + (c.restarted_sorts_lower ? "lower" : "higher"));
        auto* restarted = &set.add();
        auto* survivor = &set.add();
        if ((key_of(*restarted).bytes < key_of(*survivor).bytes) != c.restarted_sorts_lower)
            std::swap(restarted, survivor);
        auto& a = *restarted; // in its own process
        auto& b = *survivor;  // in this one, to watch
        set.start(b, { &a });
        ASSERT_TRUE(b.document.put(crdt::ObjId::root(), "m_b", std::string("from b")));

        auto a_process = std::make_unique<PeerProcess>(
            std::vector<std::string> { a.dir.string(), b.ticket(), "a before", "from b", "--until-killed" });
        ASSERT_TRUE(a_process->started());
        ASSERT_TRUE(set.run_until([&] { return has_value(b, "a before"); })) << c.name;
        // Both sides dialled at first contact; by now that has settled on one
        // session, and it is old enough to count as established.
        set.run_until([] { return false; }, first_contact_window + 1s);
        ASSERT_EQ(b.service->connected_peers().size(), 1u) << c.name;

        a_process->kill();
        auto restarted_at = std::chrono::steady_clock::now();
        a_process = std::make_unique<PeerProcess>(
            std::vector<std::string> { a.dir.string(), b.ticket(), "a after", "from b", "--until-killed" });
        ASSERT_TRUE(a_process->started());
        bool back = set.run_until([&] { return has_value(b, "a after"); }, 15s);
        auto took = std::chrono::steady_clock::now() - restarted_at;
        set.run_until([] { return false; }, 500ms);

        ASSERT_TRUE(back) << c.name;
        EXPECT_LT(took, 5s) << c.name;
        // The dead session is gone, not kept beside the new one.
        EXPECT_EQ(b.service->connected_peers().size(), 1u) << c.name;
    }
}

} // namespace
} // namespace docsync
