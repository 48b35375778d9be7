/*
 * Forwards the free functions to the registry of the process, so that the interface and the sync
 * layer share one table without passing a registry around.
 */
#include "src/platform/store/blob_requests.h"

#include "src/platform/store/blob_registry.h"

namespace store {

void request_blob(std::string_view key)
{
    process_blob_registry()->request(key);
}

LoadState blob_state(std::string_view key)
{
    return process_blob_registry()->state(key);
}

std::vector<std::string> take_arrived_blobs()
{
    return process_blob_registry()->take_arrived();
}

void set_blob_waker(std::function<void()> waker)
{
    process_blob_registry()->set_waker(std::move(waker));
}

} // namespace store
