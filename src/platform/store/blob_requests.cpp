#include "src/platform/store/blob_requests.h"

#include "src/platform/store/global_store.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace store {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, LoadState> states;
    std::vector<std::string> arrived;
    std::function<void()> waker;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void request_blob(std::string_view key)
{
    if (!is_valid_key(key))
        return;
    (void)blob_state(key);
}

LoadState blob_state(std::string_view key)
{
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.states.find(std::string(key)); it != r.states.end())
            return it->second;
    }
    auto blobs = installed_store();
    LoadState state = blobs && blobs->has(key) ? LoadState::Held : LoadState::Fetching;
    std::lock_guard lock(r.mutex);
    return r.states.try_emplace(std::string(key), state).first->second;
}

std::vector<std::string> take_arrived_blobs()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.arrived, {});
}

void set_blob_waker(std::function<void()> waker)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.waker = std::move(waker);
}

} // namespace store
