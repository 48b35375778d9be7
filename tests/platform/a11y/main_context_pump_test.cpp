/*
 * Drives a pump made over a fresh GLib context through its wake descriptor, its deadline and
 * dispatch. The fixture cases attach a source, wait on the descriptor or until the deadline, then
 * dispatch on the test thread, while note_run records how often and on which thread the callback
 * ran. The ownership case does without the fixture, because there another thread must hold the
 * context before create is called.
 */
#include "src/platform/a11y/main_context_pump.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace a11y {
namespace {

using namespace std::chrono_literals;

// A timeout makes poll return 0 and an error -1, so both count as not readable.
bool readable_within(int fd, std::chrono::milliseconds timeout)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

class MainContextPumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = MainContextPump::create(context);
        ASSERT_TRUE(made) << made.error();
        pump = std::move(*made);
    }
    void TearDown() override
    {
        // The pump goes before the context it was made over. A null pump, left by a failed SetUp,
        // resets harmlessly.
        pump.reset();
        g_main_context_unref(context);
    }

    GMainContext* context = g_main_context_new();
    std::unique_ptr<MainContextPump> pump;
};

struct Ran {
    std::atomic<int> count { 0 };
    std::thread::id thread;
};

gboolean note_run(gpointer data)
{
    auto* ran = static_cast<Ran*>(data);
    ran->thread = std::this_thread::get_id();
    ++ran->count;
    // Removing the source makes it run once, which is why a later dispatch finds nothing to do.
    return G_SOURCE_REMOVE;
}

TEST_F(MainContextPumpTest, WorkQueuedFromAnotherThreadWakesTheLoopAndRunsOnItsThread)
{
    // Idle: nothing to wait for, nothing to do.
    EXPECT_FALSE(readable_within(pump->wake_fd(), 50ms));
    EXPECT_FALSE(pump->deadline());
    EXPECT_FALSE(pump->dispatch());

    // What a D-Bus connection's worker thread does with an incoming call.
    Ran ran;
    std::thread sender([&] {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, note_run, &ran, nullptr);
        g_source_attach(idle, context);
        // Attaching gave the context its own reference, so this drops just the creator's.
        g_source_unref(idle);
    });
    sender.join();
    ASSERT_TRUE(readable_within(pump->wake_fd(), 2000ms)) << "the loop was not woken";
    EXPECT_TRUE(pump->dispatch());
    EXPECT_EQ(ran.count, 1);
    EXPECT_EQ(ran.thread, std::this_thread::get_id());

    // Once served, the descriptor quiets down again: a loop sleeping on it
    // does not spin.
    EXPECT_FALSE(readable_within(pump->wake_fd(), 50ms));
    EXPECT_FALSE(pump->dispatch());
}

TEST_F(MainContextPumpTest, TimersSetTheDeadlineAndRunWhenItPasses)
{
    Ran ran;
    GSource* timer = g_timeout_source_new(40);
    g_source_set_callback(timer, note_run, &ran, nullptr);
    g_source_attach(timer, context);
    g_source_unref(timer);

    // A source added from this thread is seen from the next cycle on.
    pump->dispatch();
    auto deadline = pump->deadline();
    ASSERT_TRUE(deadline);
    // The bound is the timer's 40 ms plus 5 ms of slack.
    EXPECT_LE(*deadline, std::chrono::steady_clock::now() + 45ms);
    EXPECT_EQ(ran.count, 0);
    std::this_thread::sleep_until(*deadline + 5ms);
    EXPECT_TRUE(pump->dispatch());
    EXPECT_EQ(ran.count, 1);
    EXPECT_FALSE(pump->deadline());
}

TEST(MainContextPump, RefusesAContextAnotherThreadOwns)
{
    GMainContext* context = g_main_context_new();
    std::atomic<bool> held { false }, release { false };
    std::thread holder([&] {
        // The flag goes up after the acquire, so create below surely meets an owned context.
        g_main_context_acquire(context);
        held = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        g_main_context_release(context);
    });
    while (!held)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(MainContextPump::create(context));
    release = true;
    holder.join();
    g_main_context_unref(context);
}

} // namespace
} // namespace a11y
