#pragma once

// The open document as a frame loop drives it, whether it draws a window or
// not: what peers sent is merged before the application's pump, the frame's
// changes are saved and then pushed to peers after it, and the store is
// closed when the loop ends.
// Threads: used on the loop's thread only.

#include "src/platform/docsync/sync_service.h"
#include "src/platform/persist/document_store.h"

namespace shell {

class DocumentSession {
public:
    // `sync` may be null (an in-memory document, or sync did not start);
    // both must outlive the session.
    DocumentSession(persist::DocumentStore& store, docsync::SyncService* sync)
        : m_store(store)
        , m_sync(sync)
    {
    }

    crdt::Document& document() { return m_store.document(); }
    docsync::SyncService* sync() const { return m_sync; }

    // Merges what peers sent, so the pump sees it.
    void before_pump();
    // Saves the frame's changes, then pushes them to peers. A failing save
    // is reported on stderr once, and again only after a save succeeded in
    // between, so a full disk does not flood the log every frame.
    void after_pump();
    // Closes the store; false (after one line on stderr) when that failed.
    bool close();

private:
    persist::DocumentStore& m_store;
    docsync::SyncService* m_sync;
    bool m_save_reported = false;
};

} // namespace shell
