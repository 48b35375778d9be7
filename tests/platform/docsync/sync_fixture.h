#pragma once

// Replicas in one process on loopback, each with its own data directory,
// document and sync service, driven by a small frame loop.

#include "src/platform/crdt/document.h"
#include "src/platform/docsync/sync_service.h"
#include "src/platform/store/blob_registry.h"
#include "src/platform/store/fs_blob_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace docsync::testing {

struct Replica {
    std::filesystem::path dir;
    crdt::Document document;
    std::unique_ptr<SyncService> service;
    // Its own shared-content store and wants, as a process of its own has.
    std::shared_ptr<store::FsBlobStore> blobs;
    std::shared_ptr<store::BlobRegistry> registry;

    // One frame of the host loop: merge before, push after.
    void frame()
    {
        if (!service)
            return;
        service->merge_incoming(document);
        service->push_local(document);
    }
    std::string ticket() const;
    std::string text_at(std::string const& key) const;
};

// A fresh data directory under the temp folder, removed at destruction.
class ReplicaSet {
public:
    explicit ReplicaSet(std::string const& name);
    ~ReplicaSet();

    // Creates the device identity (key and ticket) of replica `index`
    // without starting sync, so that tickets can be exchanged first.
    Replica& add();
    // Starts (or restarts) replica `index`'s service with these peers.
    void start(Replica& replica, std::vector<Replica const*> const& peers);
    void stop(Replica& replica) { replica.service.reset(); }

    // Runs frames on every running replica until `done` holds or the time is
    // up; sleeps on the services' wake descriptors in between.
    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::vector<std::unique_ptr<Replica>>& replicas() { return m_replicas; }

private:
    std::filesystem::path m_root;
    std::vector<std::unique_ptr<Replica>> m_replicas;
};

} // namespace docsync::testing
