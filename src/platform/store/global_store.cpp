/*
 * Holds one store pointer for the whole process behind a mutex; callers get their own shared copy,
 * so a replaced store lives until the last of them lets go.
 */
#include "src/platform/store/global_store.h"

#include <mutex>

namespace store {

namespace {

std::mutex& store_mutex()
{
    // Built on first use, so initialisation order across source files does not matter.
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<BlobStore>& store_slot()
{
    static std::shared_ptr<BlobStore> slot;
    return slot;
}

} // namespace

void set_store(std::shared_ptr<BlobStore> store)
{
    std::lock_guard lock(store_mutex());
    store_slot() = std::move(store);
}

std::shared_ptr<BlobStore> installed_store()
{
    std::lock_guard lock(store_mutex());
    return store_slot();
}

} // namespace store
