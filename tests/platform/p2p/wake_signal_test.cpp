#include "src/platform/p2p/wake_signal.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace p2p {
namespace {

bool readable(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(WakeSignalTest, ReadableFromNotifyUntilClear)
{
    auto signal = WakeSignal::create();
    ASSERT_TRUE(signal);
    int fd = (*signal)->fd();
    EXPECT_FALSE(readable(fd));
    (*signal)->notify();
    (*signal)->notify();
    EXPECT_TRUE(readable(fd));
    // One clear covers every notification before it.
    (*signal)->clear();
    EXPECT_FALSE(readable(fd));
    (*signal)->clear();
    EXPECT_FALSE(readable(fd));
    // Notifications after a clear are never swallowed by the earlier ones.
    (*signal)->notify();
    EXPECT_TRUE(readable(fd));
}

} // namespace
} // namespace p2p
