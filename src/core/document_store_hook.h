#pragma once

// The launch description's document-store hook: where the workspace document
// lives. The framework calls it once at start.

#include "src/platform/persist/document_store.h"

namespace core {

// Opens the data directory's "workspace.automerge" (carrying over a document
// from the framework's default location on first use), or the framework's
// default location when there is no data directory. Passes `app` and
// `options` through unchanged and returns the framework's result as is.
base::Result<std::unique_ptr<persist::DocumentStore>, persist::StoreError> open_document_store(
    persist::AppKey const& app, persist::Options const& options);

} // namespace core
