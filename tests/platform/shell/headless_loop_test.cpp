#include "src/platform/crdt/document.h"
#include "src/platform/persist/document_store.h"
#include "src/platform/shell/headless_loop.h"
#include "src/platform/ui/app.h"
#include "tests/platform/docsync/sync_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace shell {
namespace {

// A store over an in-memory document whose saves keep the saved bytes.
class SavingStore final : public persist::DocumentStore {
public:
    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    base::Result<void, persist::StoreError> save_frame() override
    {
        m_saved = m_document.save();
        return {};
    }
    base::Result<void, persist::StoreError> compact() override { return save_frame(); }
    base::Result<void, persist::StoreError> close() override { return save_frame(); }
    std::vector<std::uint8_t> const& saved() const { return m_saved; }

private:
    crdt::Document m_document;
    std::filesystem::path m_path = "memory";
    std::vector<std::uint8_t> m_saved;
};

// Writes one message from its pump, as an application would, and notes when
// the peer's message is in the document it is handed.
class GreetingApp final : public ui::App {
public:
    void pump(crdt::Document& document) override
    {
        if (!document.get(crdt::ObjId::root(), "m_headless"))
            (void)document.put(crdt::ObjId::root(), "m_headless", std::string("from the headless replica"));
        if (document.get(crdt::ObjId::root(), "m_peer"))
            m_saw_peer = true;
    }
    bool saw_peer() const { return m_saw_peer; }

private:
    std::atomic<bool> m_saw_peer = false;
};

TEST(HeadlessLoop, PumpsSyncsAndSavesWithoutAWindowUntilStopped)
{
    docsync::testing::ReplicaSet set("headless");
    auto& headless = set.add();
    auto& peer = set.add();
    set.start(headless, { &peer });
    set.start(peer, { &headless });
    auto service = std::move(headless.service);
    set.stop(headless);

    SavingStore store;
    GreetingApp app;
    int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    std::thread loop([&] { run_headless_frames(store, app, service.get(), stop); });

    ASSERT_TRUE(set.run_until([&] { return peer.text_at("m_headless") == "from the headless replica"; }));
    ASSERT_TRUE(peer.document.put(crdt::ObjId::root(), "m_peer", std::string("from the peer")));
    // The loop sleeps until the peer's change arrives, then merges it before
    // the pump sees the document.
    ASSERT_TRUE(set.run_until([&] { return app.saw_peer(); }));

    std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
    loop.join();
    ::close(stop);

    auto reloaded = crdt::Document::load(store.saved());
    ASSERT_TRUE(reloaded);
    auto value = reloaded->document.get(crdt::ObjId::root(), "m_peer");
    ASSERT_TRUE(value);
    EXPECT_EQ(std::get<std::string>(*value), "from the peer");
}

} // namespace
} // namespace shell
