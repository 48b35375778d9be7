#include "src/platform/sync/sync_service.h"
#include "tests/platform/sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

} // namespace
} // namespace docsync
