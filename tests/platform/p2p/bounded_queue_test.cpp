/*
 * Drives two small queues from one thread to pin down what push and pop answer when full, empty or
 * closed from either end, and when the waker runs.
 */
#include "src/platform/p2p/bounded_queue.h"

#include <gtest/gtest.h>

namespace p2p {
namespace {

TEST(BoundedQueueTest, NeitherSideWaitsAndEitherSideCloses)
{
    BoundedQueue<int> queue(2);
    int wakes = 0;
    queue.set_waker([&] { ++wakes; });
    EXPECT_EQ(queue.try_push(1), PushResult::Pushed);
    EXPECT_EQ(queue.try_push(2), PushResult::Pushed);
    EXPECT_EQ(queue.try_push(3), PushResult::Full);
    // The refused push of 3 wakes no one.
    EXPECT_EQ(wakes, 2);

    int value = 0;
    EXPECT_EQ(queue.try_pop(value), PopResult::Popped);
    EXPECT_EQ(value, 1);
    queue.close_sender();
    EXPECT_EQ(wakes, 3); // the receiver hears about the end too
    // Closing the sending side leaves queued items to be popped; Closed comes once they are gone.
    EXPECT_EQ(queue.try_pop(value), PopResult::Popped);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(queue.try_pop(value), PopResult::Closed);

    BoundedQueue<int> other(4);
    EXPECT_EQ(other.try_pop(value), PopResult::Empty);
    other.try_push(7);
    other.close_receiver();
    // Closing the receiving side drops the queued 7.
    EXPECT_EQ(other.size(), 0u);
    EXPECT_EQ(other.try_push(8), PushResult::Closed);
}

} // namespace
} // namespace p2p
