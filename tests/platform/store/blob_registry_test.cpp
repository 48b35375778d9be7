/*
 * Drives a blob registry against an in-memory fake store and checks how a key moves between
 * Fetching, Held and Unavailable. Fixture owns the fake and two counters that the callbacks bump,
 * so a test sees both the state returned and how often the store, the waker or the want listener
 * was called. Keys enter through request() or state(); the test then plays the replicator by
 * calling take_new_wants(), arrived(), unavailable() and retry_unavailable() itself. A Fixture has
 * to outlive its registry, because the waker keeps a pointer to it.
 */
#include "src/platform/store/blob_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using store::BlobRegistry;
using store::LoadState;

// A store that holds the keys it is given and counts how often it is asked.
class FakeStore final : public store::BlobStore {
public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
    base::Result<std::string, store::BlobError> put(std::span<std::uint8_t const>) override
    {
        return base::unexpected(store::BlobError {});
    }
    base::Result<std::string, store::BlobError> put_checked(std::span<std::uint8_t const>, std::string_view) override
    {
        return base::unexpected(store::BlobError {});
    }
    base::Result<store::EvictStats, store::BlobError> evict_unreferenced(std::span<std::string const>) override
    {
        return store::EvictStats {};
    }
    bool has(std::string_view key) const override
    {
        // Counts lookups that got past the registry's memory; mutable because has() is const in
        // the interface.
        ++asked;
        return held.contains(std::string(key));
    }
    store::SniffResult sniff(std::span<std::uint8_t const>) const override { return {}; }

    std::set<std::string> held;
    mutable int asked = 0;
};

std::string key(char digit)
{
    // A digit or a letter from a to f gives a well-formed key; 'A' has the right length and fails
    // on its case alone.
    return std::string(64, digit);
}

struct Fixture {
    std::shared_ptr<FakeStore> blobs = std::make_shared<FakeStore>();
    int wakes = 0;
    int listened = 0;

    std::unique_ptr<BlobRegistry> make(std::size_t max_keys)
    {
        auto registry = std::make_unique<BlobRegistry>([blobs = blobs] { return blobs; }, max_keys);
        registry->set_waker([this] { ++wakes; });
        return registry;
    }
};

TEST(BlobRegistry, AnswersFromMemoryAfterTheFirstQuery)
{
    Fixture f;
    f.blobs->held = { key('1') };
    auto registry = f.make(16);
    for (int frame = 0; frame < 100; ++frame) {
        EXPECT_EQ(registry->state(key('1')), LoadState::Held);
        EXPECT_EQ(registry->state(key('2')), LoadState::Fetching);
    }
    // 200 calls cost two lookups, one hit and one miss. The miss is remembered as well, so asking
    // for an absent blob on each frame does not go back to the store.
    EXPECT_EQ(f.blobs->asked, 2);
    // Not keys: never tracked, never fetched.
    for (std::string bad : { std::string("../etc/passwd"), key('A'), key('1').substr(1) }) {
        registry->request(bad);
        EXPECT_EQ(registry->state(bad), LoadState::Unavailable) << bad;
    }
    EXPECT_EQ(registry->size(), 2u);
}

TEST(BlobRegistry, WhenFullTheOldestHeldEntryGoesAndThenNewWantsAreRefused)
{
    Fixture f;
    f.blobs->held = { key('1'), key('2') };
    auto registry = f.make(3);
    registry->request(key('1'));
    registry->request(key('2'));
    registry->request(key('a'));
    ASSERT_EQ(registry->size(), 3u);

    // Each new want pushes out the oldest Held entry...
    EXPECT_EQ(registry->state(key('b')), LoadState::Fetching);
    EXPECT_EQ(registry->state(key('c')), LoadState::Fetching);
    EXPECT_EQ(registry->size(), 3u);
    // ...and once every entry is wanted, a new want is not tracked.
    EXPECT_EQ(registry->state(key('d')), LoadState::Unavailable);
    EXPECT_EQ(registry->size(), 3u);
    // An evicted Held key is looked up again, and still answers truly.
    int asked = f.blobs->asked;
    // The three wants leave no room for key 1, so the answer comes from a fresh lookup and
    // displaces none of them.
    EXPECT_EQ(registry->state(key('1')), LoadState::Held);
    EXPECT_EQ(f.blobs->asked, asked + 1);
    for (char wanted : { 'a', 'b', 'c' })
        EXPECT_EQ(registry->state(key(wanted)), LoadState::Fetching) << wanted;

    // A lower limit drops Held entries only.
    registry->arrived(key('a'));
    // Once a has arrived it is the one Held entry, so going from 3 entries to 2 drops a and leaves
    // b and c wanted.
    registry->set_max_keys(2);
    EXPECT_EQ(registry->size(), 2u);
    EXPECT_EQ(registry->state(key('b')), LoadState::Fetching);
}

TEST(BlobRegistry, ReplicatorLearnsWantsAndReportsArrivalsAndMisses)
{
    Fixture f;
    auto registry = f.make(16);
    registry->request(key('a')); // before any replicator
    registry->set_want_listener([&] { ++f.listened; });
    // Installing the listener calls it at once because a is already waiting; otherwise that early
    // want would go unnoticed until the next one.
    EXPECT_EQ(f.listened, 1);
    registry->request(key('b'));
    registry->request(key('b'));
    EXPECT_EQ(f.listened, 2);
    auto wants = registry->take_new_wants();
    std::sort(wants.begin(), wants.end());
    EXPECT_EQ(wants, (std::vector<std::string> { key('a'), key('b') }));

    registry->unavailable(key('a'));
    EXPECT_EQ(registry->state(key('a')), LoadState::Unavailable);
    EXPECT_EQ(f.wakes, 1);
    // A peer connected: asked again.
    registry->retry_unavailable();
    EXPECT_EQ(registry->state(key('a')), LoadState::Fetching);
    // b was handed out before and is still being fetched, so the retry queues a alone.
    EXPECT_EQ(registry->take_new_wants(), std::vector<std::string> { key('a') });
    EXPECT_EQ(f.listened, 3);

    registry->arrived(key('b'));
    EXPECT_EQ(registry->state(key('b')), LoadState::Held);
    EXPECT_EQ(registry->take_arrived(), std::vector<std::string> { key('b') });
    EXPECT_TRUE(registry->take_arrived().empty());
    EXPECT_EQ(f.wakes, 3);
    // A Held key is not made unavailable by a late miss.
    registry->unavailable(key('b'));
    EXPECT_EQ(registry->state(key('b')), LoadState::Held);
}

} // namespace
