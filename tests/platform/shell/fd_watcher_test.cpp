#include "src/platform/shell/fd_watcher.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace shell {
namespace {

struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int wakes = 0;

    void bump()
    {
        std::lock_guard lock(mutex);
        ++wakes;
        changed.notify_all();
    }
    // Waits (up to a generous bound) for `n` wakes; the count then.
    int wait_for(int n)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return wakes >= n; });
        return wakes;
    }
};

TEST(FdWatcher, WakesOncePerArmingWhileTheDescriptorStaysReadable)
{
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    Counter counter;
    {
        FdWatcher watcher([&] { counter.bump(); });
        watcher.arm(fd);
        std::uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        EXPECT_EQ(counter.wait_for(1), 1);
        EXPECT_TRUE(watcher.take_fired());
        EXPECT_FALSE(watcher.take_fired());

        // Still readable, not re-armed: no further wake. Re-armed: at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(counter.wakes, 1);
        watcher.arm(fd);
        EXPECT_EQ(counter.wait_for(2), 2);

        // Disarmed with -1: the readable descriptor is ignored.
        watcher.arm(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(counter.wakes, 2);
    }
    ::close(fd);
}

} // namespace
} // namespace shell
