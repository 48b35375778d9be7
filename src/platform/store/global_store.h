#pragma once

// The process-wide shared-content store. The entry point installs it before
// anything runs; attachment import and the image loader use it afterwards.
//
// Threads: set_store before other threads start; store() from any thread.

#include "src/platform/store/blob_store.h"

#include <memory>

namespace store {

void set_store(std::shared_ptr<BlobStore> store);
// The installed store, or null before set_store.
std::shared_ptr<BlobStore> installed_store();

} // namespace store
