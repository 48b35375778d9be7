#pragma once

// A document that lives in memory only: nothing is read or written.

#include "src/platform/persist/document_store.h"

namespace persist {

class MemoryDocumentStore final : public DocumentStore {
public:
    crdt::Document& document() override { return m_document; }
    std::filesystem::path const& path() const override { return m_path; }
    // Seals the frame's pending ops into a change, as a file store would.
    base::Result<void, StoreError> save_frame() override;
    base::Result<void, StoreError> compact() override { return {}; }
    base::Result<void, StoreError> close() override;

private:
    crdt::Document m_document;
    std::filesystem::path m_path; // empty: there is no file
};

} // namespace persist
