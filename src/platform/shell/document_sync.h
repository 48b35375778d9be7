#pragma once

// Starting document sync for the opened document: the replica's sync files
// live beside the document file, and its peers come from VUMA_CHAT_PEERS.

#include "src/platform/docsync/sync_service.h"
#include "src/platform/persist/document_store.h"

#include <memory>

namespace shell {

// The running sync service, or null (after one line on stderr) when the
// store has no directory (an in-memory document) or sync cannot start; the
// application then runs on its own.
std::unique_ptr<docsync::SyncService> start_document_sync(persist::DocumentStore const& store);

} // namespace shell
