// Large objects handed over are freed on the release thread, never on the
// thread that handed them over, and nothing handed over outlives the release.

#include "src/platform/base/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Destructors can run on another thread while the test polls, so both results are atomic. caller
// takes the id of the thread that constructs the Freed, so it must be built on the thread that
// calls release.
struct Freed {
    std::atomic<int> count { 0 };
    std::atomic<bool> on_caller { false };
    std::thread::id caller = std::this_thread::get_id();
};

struct Tracked {
    explicit Tracked(Freed* f)
        : freed(f)
    {
    }
    Tracked(Tracked const&) = delete;
    Freed* freed;
    ~Tracked()
    {
        // The flag is set before the count goes up, so a reader that sees the full count also sees
        // a destruction on the wrong thread.
        if (std::this_thread::get_id() == freed->caller)
            freed->on_caller = true;
        ++freed->count;
    }
};

TEST(BackgroundRelease, FreesOffTheCallersThreadAndOnlyWhenTheLastHolderLetsGo)
{
    Freed freed;
    auto kept = std::make_shared<Tracked>(&freed);
    {
        base::BackgroundRelease release;
        for (int i = 0; i < 50; ++i)
            release.release(std::make_shared<Tracked>(&freed));
        release.release(kept); // someone else still holds this one
        release.release(nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (freed.count < 50 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(freed.count, 50);
    }
    // Must come before kept.reset(), because that last reference dies on this thread and sets the
    // flag; the count then goes from 50 to 51.
    EXPECT_FALSE(freed.on_caller);
    EXPECT_EQ(freed.count, 50);
    kept.reset();
    EXPECT_EQ(freed.count, 51);
}

TEST(BackgroundRelease, WhatIsStillQueuedAtTheEndIsFreedBeforeItReturns)
{
    Freed freed;
    {
        base::BackgroundRelease release;
        for (int i = 0; i < 1000; ++i)
            release.release(std::make_shared<Tracked>(&freed));
    }
    EXPECT_EQ(freed.count, 1000);
}

} // namespace
