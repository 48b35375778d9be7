/*
 * Keeps the store interface without a disk: saving and closing both just commit the document.
 */
#include "src/platform/persist/memory_document_store.h"

namespace persist {

base::Result<void, StoreError> MemoryDocumentStore::save_frame()
{
    m_document.commit();
    return {};
}

base::Result<void, StoreError> MemoryDocumentStore::close()
{
    m_document.commit();
    return {};
}

} // namespace persist
