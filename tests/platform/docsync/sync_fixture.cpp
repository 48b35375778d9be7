/*
 * Sets up replicas on disk and drives their services from the test's own thread. add() creates a
 * service just long enough for it to leave its identity files, and start() later reads the peers'
 * tickets from those files to build the peer list. A replica therefore has to be added before any
 * start() that names it. run_until() then alternates frames, a check and a short sleep.
 */
#include "tests/platform/docsync/sync_fixture.h"

#include "src/platform/docsync/small_file.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

namespace docsync::testing {

std::string Replica::ticket() const
{
    auto text = read_small_file(dir / ticket_file);
    if (!text)
        return {};
    while (!text->empty() && text->back() == '\n')
        text->pop_back();
    return *text;
}

// Reads a root entry held either as a plain string or as a text object. A missing key and any
// other type both give an empty string, so a test cannot tell them from empty text.
std::string Replica::text_at(std::string const& key) const
{
    auto value = document.get(crdt::ObjId::root(), key);
    if (!value)
        return {};
    if (auto const* text = std::get_if<std::string>(&*value))
        return *text;
    if (auto const* object = std::get_if<crdt::ObjRef>(&*value))
        return document.text(object->id);
    return {};
}

ReplicaSet::ReplicaSet(std::string const& name)
{
    m_root = std::filesystem::temp_directory_path() / ("sync-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_root);
}

ReplicaSet::~ReplicaSet()
{
    // The replicas go first, so their services have ended before the directories are removed.
    m_replicas.clear();
    std::filesystem::remove_all(m_root);
}

Replica& ReplicaSet::add()
{
    auto replica = std::make_unique<Replica>();
    // Numbered by the count before insertion, so the first replica gets directory 0.
    replica->dir = m_root / std::to_string(m_replicas.size());
    auto blobs = store::FsBlobStore::create(replica->dir / "blobs", store::StoreLimits {});
    EXPECT_TRUE(blobs);
    if (blobs)
        replica->blobs = *blobs;
    replica->registry = std::make_shared<store::BlobRegistry>([blobs = replica->blobs] { return blobs; });
    SyncOptions options;
    options.data_dir = replica->dir;
    options.scope = p2p::AddressScope::LoopbackOnly;
    options.blobs = replica->blobs;
    options.blob_registry = replica->registry;
    auto service = SyncService::create(options);
    EXPECT_TRUE(service);
    // The service stays null in the stored replica, so frame() and run_until() pass over it until
    // start() is called.
    m_replicas.push_back(std::move(replica));
    return *m_replicas.back();
}

void ReplicaSet::start(Replica& replica, std::vector<Replica const*> const& peers)
{
    // The old service ends before a new one opens the same data directory. If creation then fails,
    // the replica is left stopped.
    replica.service.reset();
    SyncOptions options;
    options.data_dir = replica.dir;
    options.scope = p2p::AddressScope::LoopbackOnly;
    options.blobs = replica.blobs;
    options.blob_registry = replica.registry;
    for (auto const* peer : peers)
        options.peer_list += (options.peer_list.empty() ? "" : ",") + peer->ticket();
    auto service = SyncService::create(options);
    ASSERT_TRUE(service);
    replica.service = std::move(service).value();
}

bool ReplicaSet::run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Frames run before the check, so the condition sees what has just been merged.
        for (auto& replica : m_replicas)
            replica->frame();
        if (done())
            return true;
        std::vector<pollfd> fds;
        // Caps the sleep at 20 ms, so a change that signals no descriptor is still noticed soon.
        auto wait = std::chrono::milliseconds(20);
        for (auto& replica : m_replicas) {
            if (!replica->service)
                continue;
            fds.push_back({ replica->service->wake_fd(), POLLIN, 0 });
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    }
    // The condition may have come true during the last sleep, so it is checked once more after the
    // deadline.
    return done();
}

} // namespace docsync::testing
